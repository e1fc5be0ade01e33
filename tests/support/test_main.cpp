// Shared main of the unit tests: an offscreen QApplication (widget tests need one, the others
// do not mind), then GoogleTest.
//
// The test files of one directory make one program (tests/<dir>_tests); ctest runs the tests of
// each file in a process of their own with --file=<file> (the file's name, with or without
// ".cpp"), which keeps those of the file's tests that --gtest_filter, if given, keeps as well.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// GoogleTest's patterns: '*' any run of characters, '?' one character.
bool globMatches(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool anyMatches(std::string_view patterns, std::string_view name)
{
    while (true) {
        const std::size_t colon = patterns.find(':');
        if (globMatches(patterns.substr(0, colon), name))
            return true;
        if (colon == std::string_view::npos)
            return false;
        patterns.remove_prefix(colon + 1);
    }
}

// "POSITIVE[-NEGATIVE]", each a ':'-separated list of patterns; an empty positive list is "*".
bool filterKeeps(std::string_view filter, std::string_view name)
{
    const std::size_t dash = filter.find('-');
    const std::string_view positive = filter.substr(0, dash);
    if (!positive.empty() && !anyMatches(positive, name))
        return false;
    return dash == std::string_view::npos || !anyMatches(filter.substr(dash + 1), name);
}

std::string_view baseName(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    if (path.ends_with(".cpp"))
        path.remove_suffix(4);
    return path;
}

// Takes --file=NAME out of argv; empty when it is not there.
std::string takeFileOption(int &argc, char **argv)
{
    std::string file;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--file=", 7) == 0)
            file = argv[i] + 7;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return file;
}

// The filter that runs exactly the tests defined in file that the current filter keeps; false
// when the program has none.
bool narrowToFile(std::string_view file)
{
    file = baseName(file);
    const std::string current = GTEST_FLAG_GET(filter);
    std::string filter;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &info = *suite.GetTestInfo(t);
            const std::string name = std::string(info.test_suite_name()) + '.' + info.name();
            if (baseName(info.file()) == file && filterKeeps(current, name))
                filter += (filter.empty() ? "" : ":") + name;
        }
    }
    if (filter.empty())
        return false;
    GTEST_FLAG_SET(filter, filter);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string file = takeFileOption(argc, argv);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!file.empty() && !narrowToFile(file)) {
        std::fprintf(stderr, "%s: no test of this program is defined in %s (or kept by the filter)\n", argv[0],
                     file.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
