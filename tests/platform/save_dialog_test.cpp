// The save dialog's Linux branch with stand-in file choosers: small scripts named zenity or
// kdialog on a private PATH that record their arguments and answer as the user would.
// No real dialog opens. (Windows' dialog is a modal window of the desktop: not run here.)
#include "platform/save_dialog.h"

#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "scratch.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// The request every test but one uses: default file name, filter label and extension, in that
// order, as the expected arguments below show.
const SaveDialogRequest kCsv{"velmora_results.csv", "CSV", "csv"};

class SaveDialog : public ::testing::Test {
 protected:
  // Clears any dialog a test installed, so show_save_dialog falls through to the system chooser.
  void SetUp() override { set_save_dialog({}); }

  // A chooser that writes each argument on a line of its own to `<name>.args`, prints
  // `out` and exits with `status`.
  void chooser(const std::string& name, const std::string& out, int status) {
    const fs::path script = bin_.path() / name;
    std::ofstream f(script);
    // The `>` rewrites the args file on each run, so args_of sees only the latest call; `out` sits
    // inside single quotes and printf '%s' adds no line feed, so each case decides whether a final
    // line feed arrives.
    f << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (bin_.path() / (name + ".args")).string() << "'\n"
      << "printf '%s' '" << out << "'\n"
      << "exit " << status << "\n";
    // Closed before chmod so the whole script is on disk before the chooser can run it.
    f.close();
    ::chmod(script.c_str(), 0755);
  }
  // One entry per recorded line; a missing file gives an empty vector.
  std::vector<std::string> args_of(const std::string& name) const {
    std::ifstream f(bin_.path() / (name + ".args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }
  // True only once the script has run, since the args file starts out absent in each test's new
  // bin folder.
  bool ran(const std::string& name) const { return fs::exists(bin_.path() / (name + ".args")); }

  test::ScratchDir bin_;
  ScopedEnv home_{"HOME", std::string("/home/someone")};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", std::nullopt};
};

// Built without running anything: zenity takes each option joined with '=', while kdialog takes
// separate words and its filter as "*.ext|Label".
TEST_F(SaveDialog, ArgumentVectorsOfTheTwoChoosers) {
  EXPECT_EQ(file_chooser_argv(FileChooser::Zenity, kCsv),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save As",
                                      "--filename=/home/someone/velmora_results.csv", "--file-filter=CSV | *.csv"}));
  EXPECT_EQ(file_chooser_argv(FileChooser::Kdialog, SaveDialogRequest{"velmora_results.json", "JSON", "json"}),
            (std::vector<std::string>{"kdialog", "--title", "Save As", "--getsavefilename",
                                      "/home/someone/velmora_results.json", "*.json|JSON"}));
}

TEST_F(SaveDialog, TheChooserAnswersWithAPathACancelOrAFailure) {
  ScopedEnv path("PATH", bin_.path().string());
  struct Case {
    const char* name;
    std::string out;
    int status;
    std::optional<std::string> path;  // chosen
    std::optional<std::string> error;
  };
  // Exit 0 gives the printed path with its final line feed trimmed; status 1 is a cancel, an empty
  // value without error; exit 0 with only a line feed counts as nothing chosen; any other status,
  // here 5, is an error naming the chooser and status.
  const Case cases[] = {
      {"a path with spaces and a final line feed", "/tmp/my exports/r\u00e9sults.csv\n", 0, "/tmp/my exports/r\u00e9sults.csv",
       std::nullopt},
      {"cancelled", "", 1, std::nullopt, std::nullopt},
      {"nothing chosen", "\n", 0, std::nullopt, std::nullopt},
      {"the chooser failed", "", 5, std::nullopt, "The file chooser (zenity) failed with exit status 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chooser("zenity", c.out, c.status);
    auto r = show_save_dialog(kCsv);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), c.path ? std::optional<fs::path>(*c.path) : std::nullopt);
    // Each argument arrives whole: no shell split or expanded anything.
    auto args = args_of("zenity");
    // "$@" leaves out the program name, so the seven-word argv records as six, with the file name
    // and filter at indexes 4 and 5.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[4], "--filename=/home/someone/velmora_results.csv");
    EXPECT_EQ(args[5], "--file-filter=CSV | *.csv");
  }
}

// Both choosers save a name typed without its extension as it is; the export adds it.
TEST_F(SaveDialog, ANameTypedWithoutTheExtensionGetsIt) {
  ScopedEnv path("PATH", bin_.path().string());
  // Trace: "report.txt" does not end in csv, so .csv is appended; "REPORT.CSV" matches regardless
  // of case; the dot in "my.exports" belongs to a folder and does not count.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/report", "/tmp/report.csv"},
      {"/tmp/report.csv", "/tmp/report.csv"},
      {"/tmp/REPORT.CSV", "/tmp/REPORT.CSV"},
      {"/tmp/report.txt", "/tmp/report.txt.csv"},
      {"/tmp/my.exports/report", "/tmp/my.exports/report.csv"},
      {"/tmp/csv", "/tmp/csv.csv"},
  };
  // Both scripts answer alike on both desktops, so the extension rule is checked on the output of
  // each chooser.
  for (const char* desktop : {"GNOME", "KDE"}) {
    ScopedEnv kde("XDG_CURRENT_DESKTOP", std::string(desktop));
    for (const auto& [typed, saved] : cases) {
      SCOPED_TRACE(std::string(desktop) + " " + typed);
      chooser("zenity", typed + "\n", 0);
      chooser("kdialog", typed + "\n", 0);
      auto r = show_save_dialog(kCsv);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r.value(), std::optional<fs::path>(saved));
    }
  }
  EXPECT_EQ(with_default_extension("/tmp/results", "json"), fs::path("/tmp/results.json"));
  EXPECT_EQ(with_default_extension("/tmp/results.Json", "json"), fs::path("/tmp/results.Json"));
}

TEST_F(SaveDialog, KdeDesktopsPreferKdialogOthersZenity) {
  ScopedEnv path("PATH", bin_.path().string());
  // Only zenity's answer lacks a final line feed; both come back without one.
  chooser("zenity", "/tmp/from-zenity.csv", 0);
  chooser("kdialog", "/tmp/from-kdialog.csv\n", 0);
  {
    auto r = show_save_dialog(kCsv);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), fs::path("/tmp/from-zenity.csv"));
  }
  {
    ScopedEnv kde("XDG_CURRENT_DESKTOP", std::string("KDE"));
    auto r = show_save_dialog(kCsv);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), fs::path("/tmp/from-kdialog.csv"));
    // Five recorded words: kdialog's argv without its program name.
    EXPECT_EQ(args_of("kdialog"),
              (std::vector<std::string>{"--title", "Save As", "--getsavefilename", "/home/someone/velmora_results.csv",
                                        "*.csv|CSV"}));
  }
}

TEST_F(SaveDialog, WithoutAChooserTheExportIsToldSo) {
  ScopedEnv path("PATH", bin_.path().string());  // empty folder
  auto r = show_save_dialog(kCsv);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No file chooser was found. Install zenity or kdialog to save files.");
}

TEST_F(SaveDialog, AnInstalledDialogReplacesTheSystemOne) {
  ScopedEnv path("PATH", bin_.path().string());
  chooser("zenity", "/tmp/never.csv", 0);
  SaveDialogRequest seen;
  // The installed callback receives the request and its answer is returned as it is; ran("zenity")
  // staying false shows the script on PATH was never started.
  set_save_dialog([&](const SaveDialogRequest& r) -> SaveDialogResult {
    seen = r;
    return std::optional<fs::path>(fs::path("/tmp/picked.csv"));
  });
  auto r = show_save_dialog(kCsv);
  // Removed before the asserts, so an early return cannot leave installed a callback that refers
  // to the local `seen`.
  set_save_dialog({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), fs::path("/tmp/picked.csv"));
  EXPECT_EQ(seen.default_name, "velmora_results.csv");
  EXPECT_FALSE(ran("zenity"));
}

}  // namespace
}  // namespace vm

#endif  // _WIN32
