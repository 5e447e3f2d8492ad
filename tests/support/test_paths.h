#pragma once

// Folders the tests and benchmarks read from, outside the build. They are written into one
// generated source of the build folder, not into each test file's compile line: a clone
// in another folder then still finds every test file in the compiler cache.
namespace vm::test_paths {

// The real saved YouTube pages; tests skip when the folder is absent.
const char* youtube_fixtures();
// Our own test data (tests/data).
const char* test_data();

}  // namespace vm::test_paths
