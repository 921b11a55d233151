/*
 * Checks how a report is worded and how it leaves the program: thrown as an exception, written to
 * standard error as a warning, or printed as a fatal error that ends the process with status 1.
 * The tests go from the plain text, through the macros that add the calling place, to threads that
 * report at the same moment. A report has three lines (place, function, message), and the threaded
 * tests use that count to cut captured output back into reports. Warnings are captured inside the
 * test process, while fatal errors need a child process because the call does not come back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/ReportText.h"
#include "Korrin/Exceptions.h"
#include "Korrin/MultiIndex.h"

namespace {

// One report tag with the full text expected for it; name becomes the suffix of the test's name
// and its printed form.
struct LayoutCase {
  const char* name;
  const char* tag;
  const char* expected;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ReportLayout : public ::testing::TestWithParam<LayoutCase> {};

// The second and third lines line up with the text after the tag: "[ERROR]" has 7 characters, so
// they start with 8 spaces, "[WARNING]" gives 10 and "[EXCEPTION]" gives 12.
TEST_P(ReportLayout, IndentsFunctionAndMessageByTagLengthPlusOne) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(Korrin::MakeMessageString(c.tag, "dir/File.h", 161, "Korrin::CmdLineParse", "Invalid option: ", "--x"),
            c.expected);
}

// The last argument names each instance after its case instead of its index, so the names have to
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tags, ReportLayout,
                         ::testing::Values(LayoutCase{"Error", "[ERROR]",
                                                      "[ERROR] dir/File.h (Line 161)\n"
                                                      "        Korrin::CmdLineParse\n"
                                                      "        Invalid option: --x"},
                                           LayoutCase{"Warning", "[WARNING]",
                                                      "[WARNING] dir/File.h (Line 161)\n"
                                                      "          Korrin::CmdLineParse\n"
                                                      "          Invalid option: --x"},
                                           LayoutCase{"Exception", "[EXCEPTION]",
                                                      "[EXCEPTION] dir/File.h (Line 161)\n"
                                                      "            Korrin::CmdLineParse\n"
                                                      "            Invalid option: --x"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// With no message parts the report keeps its three lines: the last one is just the 10 spaces that
// belong to "[WARNING]", with no newline after it.
TEST(Report, WithoutPartsHasThirdLineOfIndentationOnly) {
  EXPECT_EQ(Korrin::MakeMessageString("[WARNING]", "f.h", 3, "g"), "[WARNING] f.h (Line 3)\n          g\n          ");
}

TEST(Report, PrintsPartsWithDefaultStreamFormattingAndNothingBetween) {
  // Cuts out the message: one character for the last newline plus the 8 spaces of indentation. The
  // 9 fits the tag "[ERROR]" only; a longer tag would leave spaces in front of the message.
  const auto third = [](const std::string& report) { return report.substr(report.rfind('\n') + 9); };
  const std::string text("text");
  // The last number is the largest 64-bit unsigned value, so a conversion to a signed type on the
  // way would print -1 instead.
  EXPECT_EQ(third(Korrin::MakeMessageString("[ERROR]", "f", 1, "g", "Dimensions don't match: ", 2, " x ", 3u,
                                            " != ", std::int64_t(-4), " x ", std::uint64_t(18446744073709551615ull))),
            "Dimensions don't match: 2 x 3 != -4 x 18446744073709551615");
  // Default formatting keeps six significant digits: 0.1 + 0.2 loses its rounding tail and prints
  // as 0.3. It turns to exponents below 1e-4 or from 1e6 upwards, hence 0.000123456 and 100000
  // stay plain while 0.00001 becomes 1e-05.
  EXPECT_EQ(third(Korrin::MakeMessageString("[ERROR]", "f", 1, "g", 0.1 + 0.2, "|", 1234567.0, "|", 0.000123456, "|",
                                            0.00001, "|", 100000.0, "|", 2.5, "|", text)),
            "0.3|1.23457e+06|0.000123456|1e-05|100000|2.5|text");
}

TEST(Report, PrintsMultiIndicesInBraces) {
  const auto third = [](const std::string& report) { return report.substr(report.rfind('\n') + 9); };
  EXPECT_EQ(third(Korrin::MakeMessageString("[ERROR]", "f", 1, "g", "key: ", Korrin::MultiIndex<1>(7u))), "key: { 7 }");
  // The entries come out largest first, so the report shows 3 before 1 although they were passed
  // the other way round.
  EXPECT_EQ(third(Korrin::MakeMessageString("[ERROR]", "f", 1, "g", "key: ", Korrin::MultiIndex<2>(1u, 3u))),
            "key: { 3 , 1 }");
  EXPECT_EQ(third(Korrin::MakeMessageString("[ERROR]", "f", 1, "g", "key: ", Korrin::MultiIndex<3>(4u, 9u, 4u))),
            "key: { 9 , 4 , 4 }");
}

TEST(Report, MacrosPassTheCallingFileLineAndFunction) {
  // The macro stands two lines below this one; a line inserted between them breaks the expected
  // number.
  const int line = __LINE__ + 2;
  try {
    KORRIN_THROW("value ", 42);
  } catch (const Korrin::Exception& e) {
    const std::string what = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(what.rfind(std::string("[EXCEPTION] ") + __FILE__ + " (Line " + std::to_string(line) + ")\n", 0), 0u)
        << what;
    // TestBody is the member function into which GoogleTest puts the code of a test.
    EXPECT_NE(what.find("TestBody"), std::string::npos) << what;
    EXPECT_EQ(what.substr(what.rfind('\n') + 1), "            value 42");
    // Leaves before the FAIL below, which is reached only when nothing was thrown.
    return;
  }
  FAIL() << "KORRIN_THROW did not throw";
}

// Reports name the function by its qualified name: no return type, no parameter lists, template
// parameters replaced by the arguments the compiler lists after the signature (GCC and Clang forms).
TEST(FunctionName, KeepsTheQualifiedNameOfCompilerSignatures) {
  // Each pair is a compiler signature and the name it must be reduced to. Parameters are replaced
  // also inside the class name: Solver<Relaxer> takes its argument from the bracketed list at the
  // end, while one that occurs only in the parameter list, as in ReadPolygons, vanishes with it.
  // Anonymous namespaces are dropped, both spellings of a lambda end as <lambda>, the parentheses
  // of operator() are part of the name, and a name that is already bare passes unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"int main()", "main"},
      {"void Korrin::CmdLineParse(int, char**, Korrin::CmdLineReadable**)", "Korrin::CmdLineParse"},
      {"MGSolver::Solver<Relaxer>::Solver(const Matrix&, std::vector<Eigen::SparseMatrix<double> >, bool) [with "
       "Relaxer = MGSolver::ParallelGaussSeidelRelaxer<20>; Matrix = Eigen::SparseMatrix<double>]",
       "MGSolver::Solver<MGSolver::ParallelGaussSeidelRelaxer<20>>::Solver"},
      {"MGSolver::Solver<MGSolver::ParallelGaussSeidelRelaxer<20>>::Solver(const Matrix &) [Relaxer = "
       "MGSolver::ParallelGaussSeidelRelaxer<20>]",
       "MGSolver::Solver<MGSolver::ParallelGaussSeidelRelaxer<20>>::Solver"},
      {"static void Meshes::PolyhedronMesh<Index>::ReadOVM(const string&, std::vector<std::vector<std::pair<unsigned "
       "int, bool> > >&) [with Index = unsigned int; std::string = std::__cxx11::basic_string<char>]",
       "Meshes::PolyhedronMesh<unsigned int>::ReadOVM"},
      {"Korrin::PlyProperty VertexFactory::PositionFactory<Real, Dim>::plyReadProperty(unsigned int) const [with Real "
       "= double; unsigned int Dim = 3]",
       "VertexFactory::PositionFactory<double, 3>::plyReadProperty"},
      {"void PLY::ReadPolygons(const string&, const Factory&, std::vector<typename Factory::VertexType>&, "
       "std::vector<std::vector<Index> >&, bool*, int&) [with Factory = F; Index = unsigned int]",
       "PLY::ReadPolygons"},
      {"{anonymous}::Execute<2>(const Mesh&, const std::vector<Korrin::Point<double, 3> >&)::<lambda(unsigned int)>",
       "Execute<2>::<lambda>"},
      {"auto (anonymous namespace)::Execute(const Mesh &)::(anonymous class)::operator()(unsigned int) const",
       "Execute::<lambda>"},
      {"bool Korrin::MultiIndex<Size>::operator<(const Korrin::MultiIndex<Size>&) const [with unsigned int Size = 2]",
       "Korrin::MultiIndex<2>::operator<"},
      {"void MGSolver::Solver<Relaxer>::operator()(int) const [with Relaxer = R]", "MGSolver::Solver<R>::operator()"},
      {"Korrin::Foo::operator bool() const", "Korrin::Foo::operator bool"},
      {"Korrin::CmdLineParse", "Korrin::CmdLineParse"},
      {"TestBody", "TestBody"}};
  // The signature is streamed so that a failure tells which pair it came from.
  for (const auto& [signature, name] : cases) EXPECT_EQ(Korrin::FunctionName(signature), name) << signature;
}

TEST(Report, MacrosNameTheCallingFunctionWithoutItsSignature) {
  // A static function of a local class gives a name with several levels, and its parameter and
  // return type are things the report has to leave out.
  struct Local {
    static std::string report(double x) {
      try {
        KORRIN_THROW("x = ", x);
      } catch (const Korrin::Exception& e) {
        return e.what();
      }
      return "";
    }
  };
  const std::vector<std::string> lines = KorrinTest::SplitLines(Local::report(0.5));
  ASSERT_EQ(lines.size(), 3u);
  // GoogleTest builds the class name in front of "_Test" from the suite and test names, so only
  // the end of the line is compared.
  const std::string tail = "_Test::TestBody::Local::report";
  // Must stop the test here: with a shorter line the unsigned subtraction in the next check would
  // wrap round and substr would throw.
  ASSERT_GT(lines[1].size(), tail.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail) << lines[1];
  // The tail alone would not show a parameter list further left, so the whole line is searched for
  // a parenthesis.
  EXPECT_EQ(lines[1].find('('), std::string::npos) << lines[1];
}

// A digest prints each distinct warning once, in text order, with its count, when the outermost one ends;
// the count and the output are the same whatever the threads' interleaving.
TEST(WarningDigest, PrintsEachDistinctWarningOnceWithItsCountAtTheEnd) {
  std::string during, after;
  ::testing::internal::CaptureStderr();
  {
    // Its scope sets the moment of printing: the warnings sent inside the block come out at the
    // closing brace.
    Korrin::WarningDigest digest;
    {
      Korrin::WarningDigest inner;  // nested: only the outermost prints
      std::vector<std::thread> threads;
      // Six threads send the same text 500 times each, which makes the 3000 expected below. The
      // thread number modulo 2 gives two further texts, each sent by three threads.
      for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
          for (int j = 0; j < 500; ++j) Korrin::WarnText("[WARNING] Failed to invert matrix");
          Korrin::Warn("x/Y.h", 12, "Y::z", "thread ", t % 2);
        });
      // The threads have to end before the digests do, or a late warning would miss the count and
      // be printed on its own.
      for (std::thread& thread : threads) thread.join();
    }
    // Sent last but expected first among the warnings, which shows that they are sorted by text
    // and not by arrival. A count of one gets no suffix.
    Korrin::WarnText("[WARNING] A once");
    // Written straight to the stream, past the digest. It comes first in the captured text because
    // the warnings before it were held back.
    std::cerr << "-- end of phase\n";
  }
  Korrin::WarnText("[WARNING] Failed to invert matrix");  // after the digest: printed at once
  const std::string err = ::testing::internal::GetCapturedStderr();
  // In character order "A" comes before "F" and "F" before the small "x". For a report of three
  // lines the count follows the message, at the end of the last line.
  EXPECT_EQ(err,
            "-- end of phase\n"
            "[WARNING] A once\n"
            "[WARNING] Failed to invert matrix (3000 times)\n"
            "[WARNING] x/Y.h (Line 12)\n          Y::z\n          thread 0 (3 times)\n"
            "[WARNING] x/Y.h (Line 12)\n          Y::z\n          thread 1 (3 times)\n"
            "[WARNING] Failed to invert matrix\n");
}

TEST(WarningDigestDeathTest, FatalReportPrintsTheCollectedWarningsFirst) {
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // the code ahead of EXPECT_EXIT runs in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process ends while the digest is still in scope, so its destructor gets no chance to
  // print; the fatal report itself has to bring out the two collected warnings. The pattern is
  // anchored at both ends, which rules out further output and fixes the order.
  EXPECT_EXIT(
      {
        Korrin::WarningDigest digest;
        Korrin::WarnText("[WARNING] Failed to invert matrix");
        Korrin::WarnText("[WARNING] Failed to invert matrix");
        Korrin::ErrorOut("p/Q.h", 9, "Q::f", "stop");
      },
      ::testing::ExitedWithCode(1),
      "^\\[WARNING\\] Failed to invert matrix \\(2 times\\)\n\\[ERROR\\] p/Q\\.h \\(Line 9\\)\n        Q::f\n        "
      "stop\n$");
}

TEST(Exception, WhatIsTheWholeReportWithoutFinalNewlineAlsoAsStdException) {
  const std::string expected = Korrin::MakeMessageString("[EXCEPTION]", "a/b.h", 7, "F::g", "bad ", 1.5);
  try {
    // Thrown as Korrin::Exception and caught below through its base class, so what() has to give
    // the full text by virtual call.
    Korrin::Throw("a/b.h", 7, "F::g", "bad ", 1.5);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), expected);
    // The newline belongs to whoever prints the report, not to the text.
    EXPECT_NE(expected.back(), '\n');
    EXPECT_EQ(expected.rfind("[EXCEPTION] a/b.h (Line 7)\n            F::g\n            bad 1.5", 0), 0u);
  }
  const Korrin::Exception original("a/b.h", 7, "F::g", "bad ", 1.5);
  // A copy has to carry the text along, since exception objects may be copied while they are
  // thrown and caught.
  const Korrin::Exception copy = original;
  EXPECT_EQ(std::string(copy.what()), expected);
}

TEST(Warn, WritesReportAndNewlineToStandardErrorAndReturns) {
  ::testing::internal::CaptureStderr();
  Korrin::Warn("x/Y.h", 12, "Y::z", "Invalid option: ", "--bad");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The same layout as an exception's text, but with the final newline that Warn adds.
  EXPECT_EQ(err, "[WARNING] x/Y.h (Line 12)\n          Y::z\n          Invalid option: --bad\n");
}

TEST(Warn, ReportsOfConcurrentThreadsNeverInterleave) {
  constexpr int threadCount = 8, reportsPerThread = 50;
  // Start gate: each thread counts itself in and then spins until all eight have arrived, so that
  // the reports really compete. Counting has to come before waiting, or no thread would ever pass.
  std::atomic<int> ready{0};
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([t, &ready] {
        ready.fetch_add(1);
        while (ready.load() < threadCount) std::this_thread::yield();
        // Thread and report number together make each message unique, which the set below relies
        // on.
        for (int j = 0; j < reportsPerThread; ++j) KORRIN_WARN("thread ", t, " report ", j);
      });
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<std::string> lines = KorrinTest::SplitLines(::testing::internal::GetCapturedStderr());
  // 8 threads with 50 reports of 3 lines give 1200 lines. The test stops on another count because
  // the loop reads lines in threes.
  ASSERT_EQ(lines.size(), std::size_t(3 * threadCount * reportsPerThread));
  std::set<std::string> messages;
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    EXPECT_EQ(lines[i].rfind("[WARNING] ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i + 1].find("TestBody"), std::string::npos) << lines[i + 1];
    // Stops at the first message line that is out of place, since later groups would then be
    // shifted as well.
    ASSERT_EQ(lines[i + 2].rfind("          thread ", 0), 0u) << lines[i + 2];
    messages.insert(lines[i + 2]);
  }
  // 400 different messages mean that none was lost and none printed twice.
  EXPECT_EQ(messages.size(), std::size_t(threadCount * reportsPerThread));
}

TEST(ErrorOutDeathTest, PrintsReportAndEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // ErrorOut takes the same parts as the other reports, here a multi-index that prints its larger
  // entry first. Brackets, dots, parentheses and braces are escaped because the expected text is a
  // regular expression.
  EXPECT_EXIT(
      Korrin::ErrorOut("p/Q.h", 95, "Q::nodeIndex", "Could not find node index: ", Korrin::MultiIndex<2>(1u, 2u)),
      ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] p/Q\\.h \\(Line 95\\)\n        Q::nodeIndex\n        Could not find node index: "
      "\\{ 2 , 1 \\}\n$");
}

TEST(ErrorOutDeathTest, FlushesStandardOutputBeforeEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sends standard output to a file and leaves a line unfinished in its buffer; ending the
  // process without flushing would lose it.
  const std::string path = ::testing::TempDir() + "korrin_errorout_flush.txt";
  // A file left by an earlier run could otherwise pass for this run's output.
  std::remove(path.c_str());
  // Status 3 marks a failed redirection, so it cannot be mistaken for the expected 1. The line is
  // written half through cout and half through printf, which share one buffer while the streams
  // are synchronised, as they are by default.
  EXPECT_EXIT(
      {
        if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(3);
        std::cout << "partial line";
        std::printf(" and more");
        KORRIN_ERROR_OUT("after output");
      },
      ::testing::ExitedWithCode(1), "\\[ERROR\\].*\n.*\n        after output\n$");
  // Back in the parent: the child has ended, so the file holds just what was flushed.
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[64] = {};
  // Reads at most 63 bytes, more than the 21 expected, so surplus output would show up in the
  // comparison.
  const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  std::remove(path.c_str());
  EXPECT_EQ(std::string(buffer, n), "partial line and more");
}

// Threads fail at the same moment while others keep warning: every report is complete, exactly one
// fatal report is printed, nothing follows it, and the process ends once, with status 1.
class OneCompleteFatalReport : public ::testing::MatcherInterface<const std::string&> {
 public:
  // Runs in the parent on what the child wrote to standard error. It walks through the text in
  // steps of three lines and gives up at the first group that breaks the pattern.
  bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener* listener) const override {
    const std::vector<std::string> lines = KorrinTest::SplitLines(text);
    // A missing final newline or a line count that is no multiple of three means that some report
    // was cut off. This also keeps the accesses to lines i + 1 and i + 2 within range.
    if (text.empty() || text.back() != '\n' || lines.size() % 3 != 0) {
      *listener << "output is not a sequence of complete three-line reports";
      return false;
    }
    int fatal = 0;
    for (std::size_t i = 0; i < lines.size(); i += 3) {
      const bool isError = lines[i].rfind("[ERROR] ", 0) == 0;
      const bool isWarning = lines[i].rfind("[WARNING] ", 0) == 0;
      // Tag length plus one again: 8 for "[ERROR]", 10 for "[WARNING]".
      const std::string indent(isError ? 8 : 10, ' ');
      const std::string message = indent + "thread ";
      if ((!isError && !isWarning) || lines[i + 1].rfind(indent, 0) != 0 || lines[i + 2].rfind(message, 0) != 0 ||
          lines[i + 2].find(isError ? " fails" : " warns") == std::string::npos) {
        *listener << "malformed report at line " << i << ": " << lines[i];
        return false;
      }
      // The increment is part of the condition: it counts the fatal report and is never zero
      // there, so the last comparison decides. With 12 lines the fatal report has to start at
      // index 9; anywhere else something follows it.
      if (isError && ++fatal && i + 3 != lines.size()) {
        *listener << "output continues after the fatal report";
        return false;
      }
    }
    // A fatal report ahead of the end has already returned false, so the count is 0 or 1 here.
    if (fatal != 1) *listener << fatal << " fatal reports";
    return fatal == 1;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is complete warning reports followed by exactly one complete fatal report";
  }
};

TEST(ErrorOutDeathTest, ThreadsFailingAtOnceEndTheProcessOnceWithCompleteReports) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child only. Eight threads pass the same kind of start gate as above and all end in
  // a fatal error.
  const auto failTogether = [] {
    constexpr int threadCount = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([t, &ready] {
        ready.fetch_add(1);
        while (ready.load() < threadCount) std::this_thread::yield();
        // Threads with odd numbers warn up to 1000 times first, so the fatal report of an even one
        // falls among warnings still being written.
        if (t % 2)
          for (int j = 0; j < 1000; ++j) KORRIN_WARN("thread ", t, " warns ", j);
        KORRIN_ERROR_OUT("thread ", t, " fails");
      });
    // Keeps this thread waiting until the process ends. Leaving the block with unjoined threads
    // would call std::terminate and give another exit status.
    for (std::thread& thread : threads) thread.join();
  };
  // The matcher object takes over the pointer and deletes it.
  EXPECT_EXIT(failTogether(), ::testing::ExitedWithCode(1),
              ::testing::Matcher<const std::string&>(new OneCompleteFatalReport));
}

}  // namespace
