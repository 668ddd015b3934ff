// CefCommandLine.
#include <gtest/gtest.h>

#include "include/cef_command_line.h"

namespace {

std::vector<std::string> InOrder(CefRefPtr<CefCommandLine> command_line) {
  std::vector<std::string> out;
  for (const auto& sw : command_line->GetSwitchesInOrder())
    out.push_back(sw.ToString());
  return out;
}

TEST(CommandLineTest, SwitchesKeepTheirFirstPositionAndTheLastValue) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  EXPECT_FALSE(cl->HasSwitches());
  // Names are given with and without dashes on purpose: both forms have to come out with exactly
  // two.
  cl->AppendSwitch("process-per-tab");
  cl->AppendSwitchWithValue("renderer-process-limit", "12");
  cl->AppendSwitchWithValue("--plugin-policy", "allow");
  cl->AppendSwitch("--allow-outdated-plugins");
  // Second value for a switch already in second place: 12 is replaced by 3, and the switch does
  // not move to the end.
  cl->AppendSwitchWithValue("renderer-process-limit", "3");
  EXPECT_EQ(InOrder(cl),
            (std::vector<std::string>{"--process-per-tab", "--renderer-process-limit=3",
                                      "--plugin-policy=allow", "--allow-outdated-plugins"}));
  EXPECT_TRUE(cl->HasSwitches());
}

TEST(CommandLineTest, NamesAreMatchedWithoutDashesAndCase) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->AppendSwitchWithValue("--Plugin-Policy", "allow");
  EXPECT_TRUE(cl->HasSwitch("plugin-policy"));
  EXPECT_TRUE(cl->HasSwitch("--plugin-policy"));
  EXPECT_TRUE(cl->HasSwitch("-PLUGIN-POLICY"));
  EXPECT_EQ(cl->GetSwitchValue("plugin-policy").ToString(), "allow");
  // A prefix of a name is no match, and the value of a switch that isn't there reads as an empty
  // string.
  EXPECT_FALSE(cl->HasSwitch("plugin"));
  EXPECT_EQ(cl->GetSwitchValue("absent").ToString(), "");
  CefCommandLine::SwitchMap map;
  cl->GetSwitches(map);
  ASSERT_EQ(map.size(), 1u);
  // The map's key is the normalised name: lower case, without the dashes it was added with.
  EXPECT_EQ(map.begin()->first.ToString(), "plugin-policy");

  // Names that are only dashes, or nothing, are no switches.
  cl->AppendSwitch("--");
  cl->AppendSwitch("");
  EXPECT_EQ(InOrder(cl).size(), 1u);
}

TEST(CommandLineTest, InitFromStringSplitsLikeWindowsAndRoundTrips) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  // Covers quotes around a program path with a space, quotes around a whole switch, an escaped
  // quote inside an argument, and a bare -- after which nothing is a switch.
  cl->InitFromString(
      L"\"C:\\Program Files\\host.exe\" --a=1 -b \"--c=two words\" plain "
      L"\"quo\\\"te\" -- --not-a-switch");
  EXPECT_EQ(cl->GetProgram().ToWString(), L"C:\\Program Files\\host.exe");
  // The single dash of -b is normalised to two, and the quotes around --c=two words are gone while
  // its space stays.
  EXPECT_EQ(InOrder(cl), (std::vector<std::string>{"--a=1", "--b", "--c=two words"}));
  CefCommandLine::ArgumentList args;
  cl->GetArguments(args);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].ToString(), "plain");
  EXPECT_EQ(args[1].ToString(), "quo\"te");
  EXPECT_EQ(args[2].ToString(), "--not-a-switch");

  CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
  // The rebuilt string has to quote what contains spaces and keep a -- before the arguments;
  // otherwise --not-a-switch would come back as a switch and the argument count would drop to two.
  again->InitFromString(cl->GetCommandLineString());
  EXPECT_EQ(again->GetProgram().ToWString(), cl->GetProgram().ToWString());
  EXPECT_EQ(InOrder(again), InOrder(cl));
  CefCommandLine::ArgumentList args_again;
  again->GetArguments(args_again);
  ASSERT_EQ(args_again.size(), 3u);
  EXPECT_EQ(args_again[2].ToString(), "--not-a-switch");
}

TEST(CommandLineTest, CopyIsIndependent) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->SetProgram("prog");
  cl->AppendSwitch("one");
  CefRefPtr<CefCommandLine> copy = cl->Copy();
  // Only the copy is changed from here on, so a switch list or argument list shared between the
  // two would show up in the original.
  copy->AppendSwitch("two");
  copy->AppendArgument("arg");
  EXPECT_EQ(InOrder(cl), (std::vector<std::string>{"--one"}));
  EXPECT_FALSE(cl->HasArguments());
  EXPECT_EQ(InOrder(copy), (std::vector<std::string>{"--one", "--two"}));
  EXPECT_EQ(copy->GetProgram().ToString(), "prog");
}

}  // namespace
