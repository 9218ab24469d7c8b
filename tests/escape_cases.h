// Pool text with escape sequences and C1 controls, and what each program
// makes of it: corvex's printablePoolText, vashmore's dev::printable and
// quarrow's cleanLine. Included by the tests of all three.
//
// The rule: CSI (ESC '[', 0x9B or U+009B) goes with its parameter and
// intermediate bytes (0x20-0x3F) and one final byte (0x40-0x7E). OSC, DCS,
// SOS, PM and APC (ESC and one of "]PX^_", 0x9D 0x90 0x98 0x9E 0x9F, or the
// same as U+0090-U+009F) go with their text up to and including BEL or ST
// (ESC '\\', 0x9C or U+009C); unterminated, up to the next ESC or C1 control,
// which is then read on its own, or to the end. Any other ESC goes with its
// intermediate bytes (0x20-0x2F) and one final byte (0x30-0x7E). A sequence
// cut short goes as far as it got. Every other C1 control goes: a byte
// 0x80-0x9F that is no part of a valid UTF-8 character, or U+0080-U+009F.
// Valid UTF-8 stays, also where its bytes are 0x80-0x9F.
//
// What is left differs by program: corvex turns each control character
// (below 32, and 127) into a blank and vashmore into '?'; quarrow turns tabs
// into blanks, drops the other controls and trailing blanks, and replaces
// bytes that are not valid UTF-8 with U+FFFD. A row whose text holds none of
// these has one answer, `shown`; the others have a column per program.
// Expected values are written by hand from the rule.
#pragma once

namespace escape_cases {

struct EscapeCase
{
    const char *text;
    const char *shown;              // every program's, when the three below are null
    const char *corvex   = nullptr;
    const char *vashmore = nullptr;
    const char *quarrow  = nullptr;
};

// A C string ends a hex escape only where the next character is no hex
// digit: hence the split literals.
constexpr EscapeCase kEscapeCases[] = {
    // Text stays, also UTF-8 whose later bytes are 0x80-0x9F.
    { "plain text, \xc3\xa9 \xe4\xb8\xad and ~", "plain text, \xc3\xa9 \xe4\xb8\xad and ~" },
    { "\xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x9c\x9c \xc4\x9b" "2J \xc2\xa0|", "\xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x9c\x9c \xc4\x9b" "2J \xc2\xa0|" },

    // CSI.
    { "\x1b[31mred", "red" },
    { "low \x1b[1;31mdifficulty\x1b[0m share", "low difficulty share" },
    { "\x1b[?25l\x1b[2 qcursor", "cursor" },                             // private parameters; an intermediate byte
    { "\x1b[>0;1c\x1b[=5u private", " private" },
    { "a\x1b[ 1mb", "ab" },                                               // an intermediate before a parameter
    { "\x1b[31", "" },                                                    // cut short by the end

    // Strings: OSC, DCS, SOS, PM, APC.
    { "\x1b]0;title\aafter", "after" },                                  // ended by BEL
    { "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link" },              // ended by ESC backslash
    { "\x1bPq#0;2;0;0;0\x1b\\pic", "pic" },
    { "\x1b_apc\x1b\\a\x1b^pm\ab\x1bXsos\x1b\\c", "abc" },
    { "\x1b]0;\xe2\x9c\x9c title\a" "after", "after" },                  // 0x9C inside a character is no ST
    // Unterminated: to the next ESC, which begins its own sequence.
    { "W3 \x1b]0;TITLE \x1b[0m real reason three", "W3  real reason three" },
    { "E7 \x1b]2;TITLE \x1b[0m real reason", "E7  real reason" },
    { "\x1b]0;t\x1b[1mbold", "bold" },
    { "a\x1b]0;t\x1b" "7b", "ab" },                                      // ... here a two-byte escape
    { "a\x1bPq\x1b]0;t\x1b\\b", "ab" },                                  // ... here another string
    { "a\x1b]0;title never ends", "a" },                                 // or to the end
    { "a\x1b]0;title\nnever ends\n", "a" },                              // line feeds within it go too

    // Other escapes: intermediates and one final byte.
    { "\x1b(Bplain\x1b" "7\x1b" "8\x1b" "c\x1b#8", "plain" },
    { "a\x1b\\b\x1b" "Dc\x1b~d", "abcd" },                               // a lone ST; IND; LS1R
    { "esc alone \x1b kept?", "esc alone ept?" },                        // ESC, blank, 'k': an escape with an intermediate
    { "\x1b\x1b[31mx", "x" },                                             // ESC before ESC goes alone
    { "\x1b\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" },                    // ... and before a character
    { "text\x1b", "text" },

    // C1 controls, as bytes and as characters: CSI with its parameters.
    { "a\x9b" "2Jb", "ab" },
    { "a\xc2\x9b" "2Jb", "ab" },
    { "\x9b?25l\x9b" "1;31mred\xc2\x9b" "0m", "red" },
    { "a\x9b" "31", "a" },
    // ... the strings, ended by BEL, ESC backslash or ST (0x9C, U+009C).
    { "a\x9d" "0;title\x9c" "b", "ab" },
    { "a\xc2\x9d" "0;title\xc2\x9c" "b", "ab" },
    { "a\x9d" "0;t\ab\x1b]0;t\x9c" "c\x1b]0;t\xc2\x9c" "d", "abcd" },
    { "\x90q#0\x1b\\a\x98sos\x9c" "b\x9epm\ac\x9f" "apc\xc2\x9c" "d", "abcd" },
    { "a\xc2\x90q\xc2\x9c" "b\xc2\x98s\x9c" "c\xc2\x9ep\ad\xc2\x9f" "a\x1b\\e", "abcde" },
    // ... unterminated: to the next ESC or C1 control, or to the end.
    { "W3 \x9d" "0;TITLE \x1b[0m real reason three", "W3  real reason three" },
    { "a\x1b]0;t\x9b" "1mb\x1b]0;t\xc2\x9b" "1mc", "abc" },
    { "a\x1b]0;t\x85" "b\x9d" "0;t\xc2\x85" "c", "abc" },
    { "a\x90never ends", "a" },
    // ... and the others alone.
    { "a\x85" "b\x80" "c\xc2\x85" "d\xc2\x80" "e\x9a" "f\xc2\x9c" "g\x9c" "h", "abcdefgh" },
    { "\xc2\x9b\xc2\x9b" "1m", "" },                                     // CSI cut short by a C1 control

    // Text around that each program shows its own way.
    { "\xe2\x82" "x\xc0\x9b" "2Jy", nullptr,                             // 0x82, 0x9B in no valid character
      "\xe2x\xc0y", "\xe2x\xc0y", "\xef\xbf\xbdx\xef\xbf\xbdy" },
    { "\x1b[31\nx", nullptr, " x", "?x", "x" },                          // CSI cut short by a line feed
    { "\x1b\x01x", nullptr, " x", "?x", "x" },                           // ESC before a control goes alone
    { "a\x9d" "0;t\x01\x1b[1mb\t", nullptr, "ab ", "ab?", "ab" },
    { "reason \x1b[0m", nullptr, "reason ", "reason ", "reason" },
    { "job\r\n\x1b[2J[2026-01-01 00:00:00.000]  net      forged", nullptr,
      "job  [2026-01-01 00:00:00.000]  net      forged",
      "job??[2026-01-01 00:00:00.000]  net      forged",
      "job[2026-01-01 00:00:00.000]  net      forged" },
    { "a\nb\rc\x7f\td", nullptr, "a b c  d", "a?b?c??d", "abc d" },
};

// What the program whose column is given makes of a case.
constexpr const char *expected(const EscapeCase &c, const char *EscapeCase::*column)
{
    return c.shown ? c.shown : c.*column;
}

} // namespace escape_cases
