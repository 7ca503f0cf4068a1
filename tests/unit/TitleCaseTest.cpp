// The application title beyond ASCII: every character after the first lowered by a Unicode case
// mapping, the first kept whole however many bytes it takes, and bytes that are not UTF-8 kept.
#include <gtest/gtest.h>

#include "forms/Forms.h"
#include "forms/Rules.h"
#include "forms/null/NullBackend.h"

namespace {

TEST(TitleCaseMapping, LowersEveryLetterAfterTheFirstBeyondAscii) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/BOX\xc3\x89S", "Box\xc3\xa9s"},       // BOXÉS → Boxés
        {"C:\\Apps\\BOX\xc3\x89S.exe", "Box\xc3\xa9s"},  // on a Windows path too
        {"/opt/\xc3\x89"
         "COLE.bin",
         "\xc3\x89"
         "cole"},  // ÉCOLE: the first stays
        {"/opt/\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xce\xa3\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ → Σοφια
        {"/opt/\xd0\x9c\xd0\x98\xd0\xa0", "\xd0\x9c\xd0\xb8\xd1\x80"},  // МИР → Мир
        {"/opt/X\xf0\x90\x90\x80", "X\xf0\x90\x90\xa8"},                // beyond 16 bits: U+10400 → U+10428
        {"/opt/\xc4\xb0STANBUL", "\xc4\xb0stanbul"},                    // İSTANBUL: a two-byte first letter
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(forms::ApplicationTitleFromPath(path), title) << path;
}

// The Windows build's system mapping lowers a letter only where the result's upper case is the
// letter again; Linux follows it (Unicode's own mapping would lower all four).
TEST(TitleCaseMapping, LowersOnlyWhereTheMappingGoesBothWaysAsOnWindows) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/XA\xc4\xb0"
         "B",
         "Xa\xc4\xb0"
         "b"},                                            // XAİB: İ stays
        {"/opt/X\xe1\xba\x9eSS", "X\xe1\xba\x9ess"},      // XẞSS: ẞ stays
        {"/opt/X\xc7\x84\xc7\x85", "X\xc7\x86\xc7\x85"},  // XǄǅ: Ǆ → ǆ, the title-case ǅ stays
        {"/opt/X\xe2\x84\xaaK", "X\xe2\x84\xaak"},        // the Kelvin sign stays
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(forms::ApplicationTitleFromPath(path), title) << path;
}

TEST(TitleCaseMapping, KeepsBytesThatAreNotUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/BOX\xc9S", "Box\xc9s"},              // Latin-1 É: a stray byte, kept
        {"/opt/\xff\xfe-AB", "\xff\xfe-ab"},        // the first byte alone is the first character
        {"/opt/A\xc3", "A\xc3"},                    // a sequence cut short
        {"/opt/A\xe0\x80\xafZ", "A\xe0\x80\xafz"},  // an overlong '/'
        {"/opt/A\xed\xa0\x80Z", "A\xed\xa0\x80z"},  // a surrogate
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(forms::ApplicationTitleFromPath(path), title) << path;
}

// What window systems that take only well-formed text are given of such a title.
TEST(TitleForWindowSystems, ReplacesWhatIsNotUtf8AndWhatLatin1CannotHold) {
    const struct {
        const char* Text;
        const char* Utf8;
        const char* Latin1;
    } cases[] = {
        {"Boxes", "Boxes", "Boxes"},
        {"Box\xc3\xa9s", "Box\xc3\xa9s", "Box\xe9s"},  // é: in both
        {"X\xce\xa3", "X\xce\xa3", "X?"},              // Σ: beyond Latin-1
        {"Box\xff"
         "es",
         "Box\xef\xbf\xbd"
         "es",
         "Box?es"},                                                          // a stray byte
        {"A\xc3", "A\xef\xbf\xbd", "A?"},                                    // cut short
        {"A\xe0\x80\xaf", "A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "A???"},  // overlong: each byte
        {"\xf0\x90\x90\xa8!", "\xf0\x90\x90\xa8!", "?!"},                    // beyond 16 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forms::ValidUtf8(c.Text), c.Utf8) << c.Text;
        EXPECT_EQ(forms::Latin1(c.Text), c.Latin1) << c.Text;
    }
}

TEST(TitleCaseMapping, TheApplicationUsesTheBackendsMapping) {
    // A backend with a mapping of its own (as Windows lowers with the system's tables).
    class TMarkingBackend : public forms::TNullBackend {
    public:
        std::string LowerCase(std::string_view text) const override { return "[" + std::string(text) + "]"; }
    } backend;
    backend.ProgramPathValue = "/opt/BOX\xc3\x89S.exe";
    forms::TApplication application(backend);
    EXPECT_EQ(application.Title, "B[OX\xc3\x89S]");
}

TEST(TitleCaseMapping, ByDefaultTheApplicationLowersUnicode) {
    forms::TNullBackend backend;
    backend.ProgramPathValue = "/opt/BOX\xc3\x89S.exe";
    forms::TApplication application(backend);
    application.Initialize();
    EXPECT_EQ(backend.ApplicationTitle, "Box\xc3\xa9s");
}

}  // namespace
