// Secret text leaves no copy behind: not in a string it was taken from, not in an object
// it was moved from, not in its own storage once destroyed.
#include "platform/secret.h"

#include <gtest/gtest.h>

#include <new>
#include <utility>

namespace vm {
namespace {

template <class T>
bool bytes_hold(const void* object, std::string_view text) {
  const std::string_view bytes(static_cast<const char*>(object), sizeof(T));
  return bytes.find(text) != std::string_view::npos;
}

TEST(SecretText, NoCopyStaysInASourceAMovedFromObjectOrDestroyedStorage) {
  // Short enough to live inside the string object, where a plain move leaves it.
  const std::string_view secret = "Kq7mZp2rTx9wAb";

  std::string reply(secret);
  SecretText taken = SecretText::take(reply);
  EXPECT_EQ(taken, secret);
  EXPECT_TRUE(reply.empty());
  EXPECT_FALSE(bytes_hold<std::string>(&reply, secret));

  SecretText moved(std::move(taken));
  EXPECT_EQ(moved.view(), secret);
  EXPECT_FALSE(bytes_hold<SecretText>(&taken, secret));

  SecretText assigned("previous");
  assigned = std::move(moved);
  EXPECT_EQ(assigned, secret);
  EXPECT_FALSE(bytes_hold<SecretText>(&moved, secret));

  alignas(SecretText) unsigned char storage[sizeof(SecretText)];
  auto* placed = new (storage) SecretText(assigned);
  EXPECT_TRUE(bytes_hold<SecretText>(storage, secret));
  placed->~SecretText();
  EXPECT_FALSE(bytes_hold<SecretText>(storage, secret));

  std::string plain(secret);
  wipe(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(bytes_hold<std::string>(&plain, secret));
}

}  // namespace
}  // namespace vm
