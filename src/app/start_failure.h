#pragma once
// What the program says when its window cannot be opened: the line for standard error and,
// for a user who started it without a console, the text of a message box.
#include <string>
#include <string_view>

namespace vm {

struct StartFailure {
  std::string error_line;  // "Error: " and the toolkit's description
  std::string box_title;
  std::string box_text;
};

// The description is the window toolkit's; an empty one reads "unknown error".
StartFailure start_failure(std::string_view description);

}  // namespace vm
