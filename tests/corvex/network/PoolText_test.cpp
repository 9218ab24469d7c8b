#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "corvex/network/PoolText.h"

using namespace corvex;


// Whole escape sequences go, then each control character left becomes a blank.
TEST(PoolText, EscapeSequencesGoWholeAndControlsBecomeBlanks)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain text, \xc3\xa9 and ~", "plain text, \xc3\xa9 and ~" },
        { "\x1b[31mred", "red" },
        { "low \x1b[1;31mdifficulty\x1b[0m share", "low difficulty share" },
        { "\x1b[?25l\x1b[2 qcursor", "cursor" },                       // private parameters; an intermediate byte
        { "\x1b]0;title\aafter", "after" },                            // OSC ended by BEL
        { "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link" },        // OSC ended by ESC backslash
        { "a\x1b]0;title never ends\n", "a" },                         // unterminated OSC: to the end
        { "\x1bPq#0;2;0;0;0\x1b\\pic", "pic" },                        // a device control string, as an OSC
        { "\x1b(Bplain\x1b" "7\x1b" "8", "plain" },                    // charset designation; two-byte escapes
        { "text\x1b", "text" },                                        // lone ESC at the end
        { "\x1b[31", "" },                                             // CSI cut short by the end
        { "\x1b[31\nx", " x" },                                        // CSI cut short by a line feed
        { "\x1b\x01x", " x" },                                         // ESC before a control byte goes alone
        { "a\nb\rc\x7f\td", "a b c  d" },
        { "job\r\n[2026-01-01 00:00:00.000]  net      forged", "job  [2026-01-01 00:00:00.000]  net      forged" },
    };

    for (const auto &[text, shown] : cases) {
        EXPECT_EQ(printablePoolText(text.c_str()), shown) << testing::PrintToString(text);
    }

    EXPECT_EQ(printablePoolText(nullptr), "");
}
