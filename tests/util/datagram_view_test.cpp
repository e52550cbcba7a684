// Bounded reads of a received datagram.
#include <gtest/gtest.h>

#include <string>

#include "util/datagram_view.h"

namespace {

TEST(DatagramViewText, AFieldOfStatedLengthEndsAtItsLengthItsNulOrTheDatagram)
{
    // The explicit length of 9 keeps the NUL at offset 4 and the bytes efgh at offsets 5 to 8.
    const std::string bytes("abcd\0efgh", 9);
    const quillon::DatagramView view(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size());
    struct Case {
        std::size_t offset;
        std::size_t maxLength;
        std::string text;
    };
    // From offset 5, length 2 gives ef and 100 stops at the datagram's end; 9 is one past the last
    // byte.
    const Case cases[] = {
        {0, 2, "ab"}, {0, 9, "abcd"}, {5, 2, "ef"},  {5, 100, "efgh"},
        {8, 65535, "h"}, {9, 3, ""},  {70000, 5, ""}, {0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view.Text(c.offset, c.maxLength), c.text) << c.offset << " " << c.maxLength;
    }
}

}  // namespace
