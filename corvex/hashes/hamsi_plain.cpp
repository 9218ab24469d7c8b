// The Hamsi block function written the way the definition reads: one expansion row per message bit,
// the S-box looked up for every column bit, the diffusion applied to quadruples from a list.
#include "corvex/hashes/hamsi.h"
#include "corvex/hashes/hamsi_tables.h"

namespace hashes {
namespace hamsi {
namespace {

struct Shape {
    unsigned columns;                 // 4 (small) or 8 (big); the state has 4 rows
    unsigned blockBytes;
    const uint32_t* rows;             // expansion rows of 2 * columns words
    unsigned roundsP;
    unsigned roundsF;
};

void compress(const Shape& shape, uint32_t* chain, const uint8_t* block, bool final)
{
    const unsigned cols = shape.columns;
    const unsigned words = 2 * cols;   // expanded message words = chaining words

    uint32_t m[16] = {};
    for (unsigned bit = 0; bit < 8 * shape.blockBytes; ++bit) {
        if ((block[bit / 8] >> (bit % 8)) & 1) {
            for (unsigned i = 0; i < words; ++i) {
                m[i] ^= shape.rows[bit * words + i];
            }
        }
    }

    // Along each row pairs of message and chaining words alternate, a message pair first in rows 0
    // and 2; both kinds are taken in increasing order.
    uint32_t s[32];
    unsigned nextM = 0;
    unsigned nextC = 0;
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned q = 0; q < cols / 2; ++q) {
            const bool message = (q + r) % 2 == 0;
            for (unsigned k = 0; k < 2; ++k) {
                s[r * cols + 2 * q + k] = message ? m[nextM++] : chain[nextC++];
            }
        }
    }

    const unsigned rounds = final ? shape.roundsF : shape.roundsP;
    const uint32_t* alpha = final ? kAlphaF : kAlphaN;
    for (unsigned round = 0; round < rounds; ++round) {
        for (unsigned r = 0; r < 4; ++r) {
            for (unsigned j = 0; j < cols; ++j) {
                s[r * cols + j] ^= alpha[r * 8 + j];
            }
        }
        s[1] ^= round;

        for (unsigned j = 0; j < cols; ++j) {
            uint32_t out[4] = {};
            for (unsigned t = 0; t < 32; ++t) {
                unsigned x = 0;
                for (unsigned r = 0; r < 4; ++r) {
                    x |= ((s[r * cols + j] >> t) & 1) << r;
                }
                const unsigned y = kSbox[x];
                for (unsigned r = 0; r < 4; ++r) {
                    out[r] |= uint32_t((y >> r) & 1) << t;
                }
            }
            for (unsigned r = 0; r < 4; ++r) {
                s[r * cols + j] = out[r];
            }
        }

        for (unsigned j = 0; j < cols; ++j) {
            diffuse(s[j], s[cols + (j + 1) % cols], s[2 * cols + (j + 2) % cols], s[3 * cols + (j + 3) % cols]);
        }
        if (cols == 8) {
            diffuse(s[0], s[2], s[5], s[7]);
            diffuse(s[16], s[19], s[21], s[22]);
            diffuse(s[9], s[11], s[12], s[14]);
            diffuse(s[25], s[26], s[28], s[31]);
        }
    }

    // Rows 0 and 2 of the state feed forward into the chaining value.
    for (unsigned i = 0; i < cols; ++i) {
        chain[i] ^= s[i];
        chain[cols + i] ^= s[2 * cols + i];
    }
}

const Shape kSmall{4, 4, &kSmallRows[0][0], 3, 6};
const Shape kBig{8, 8, &kBigRows[0][0], 6, 12};

} // namespace

void compressSmallPlain(uint32_t chain[8], const uint8_t block[4], bool final) { compress(kSmall, chain, block, final); }

void compressBigPlain(uint32_t chain[16], const uint8_t block[8], bool final) { compress(kBig, chain, block, final); }

} // namespace hamsi
} // namespace hashes
