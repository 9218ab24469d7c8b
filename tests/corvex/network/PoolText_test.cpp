#include <gtest/gtest.h>

#include <string>

#include "corvex/network/PoolText.h"
#include "escape_cases.h"

using namespace corvex;


// Whole escape sequences and C1 controls go, then each control character left
// becomes a blank; the cases are the three programs' one table.
TEST(PoolText, EscapeSequencesGoWholeAndControlsBecomeBlanks)
{
    for (const auto &c : escape_cases::kEscapeCases) {
        EXPECT_EQ(printablePoolText(c.text), escape_cases::expected(c, &escape_cases::EscapeCase::corvex))
            << testing::PrintToString(std::string(c.text));
    }

    EXPECT_EQ(printablePoolText(nullptr), "");
}
