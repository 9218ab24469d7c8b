/*
 * Implements the field, group and scalar arithmetic of edwards25519. Field elements are five
 * 51-bit limbs: feCarry keeps them bounded after each operation, and feReduce brings them to their
 * exact value below p only when they are encoded. Points use extended coordinates and are added in
 * the Cached form, so each addition converts one operand with toCached or reads a prebuilt cached
 * entry. The curve constants and the table of multiples of G are built once, on first use, in
 * function-local statics. Scalars are reduced modulo L by Barrett reduction, using an estimate
 * that is also computed once; choices that depend on secret digits use masks instead of branches.
 */
#include "corvex/chain/Ed25519.h"

#include <cstring>

namespace corvex {
namespace ed25519 {

namespace {

using u128 = unsigned __int128;

// Limb i holds bits 51*i to 51*i+50 of the value.
constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

// ---------------------------------------------------------------- field

void feZero(Fe &h)
{
    memset(h.v, 0, sizeof(h.v));
}


void feOne(Fe &h)
{
    feZero(h);
    h.v[0] = 1;
}


void feFromInt(Fe &h, uint64_t n)
{
    feZero(h);
    h.v[0] = n;
}


// Brings every limb below 2^51 plus a little; the value is unchanged mod p.
void feCarry(Fe &h)
{
    // Each limb passes its bits above 51 to the next limb. The carry out of the top limb has
    // weight 2^255, which is 19 mod p, so it is folded into limb 0 as 19 * c.
    for (int i = 0; i < 4; ++i) {
        h.v[i + 1] += h.v[i] >> 51;
        h.v[i] &= kMask51;
    }
    const uint64_t c = h.v[4] >> 51;
    h.v[4] &= kMask51;
    h.v[0] += 19 * c;
}


void feAdd(Fe &h, const Fe &f, const Fe &g)
{
    // Limbs are added without carrying first; carried inputs are only slightly above 2^51, so the
    // sums fit easily in 64 bits.
    for (int i = 0; i < 5; ++i) {
        h.v[i] = f.v[i] + g.v[i];
    }
    feCarry(h);
}


// f + 4p - g keeps every limb positive for carried inputs.
void feSub(Fe &h, const Fe &f, const Fe &g)
{
    static const uint64_t fourP[5] = { 0x1fffffffffffb4, 0x1ffffffffffffc, 0x1ffffffffffffc, 0x1ffffffffffffc,
                                       0x1ffffffffffffc };
    for (int i = 0; i < 5; ++i) {
        h.v[i] = f.v[i] + fourP[i] - g.v[i];
    }
    feCarry(h);
}


void feNeg(Fe &h, const Fe &f)
{
    // Computed as 0 - f, reusing feSub's 4p offset so no limb goes negative.
    Fe zero;
    feZero(zero);
    feSub(h, zero, f);
}


void feMul(Fe &h, const Fe &f, const Fe &g)
{
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    // A product f_i * g_j with i + j >= 5 has weight 2^255 or more; multiplying those g limbs by
    // 19 folds the product back into the low limbs, since 2^255 = 19 mod p.
    const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;

    // Each r_k collects every f_i * g_j whose indices sum to k modulo 5; five products of roughly
    // 2^52 by 2^56 bits fit in 128 bits.
    u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
    u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
    u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
    u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
    u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;

    // Carries ripple upward. The overflow of r4 has weight 2^255 and is folded into limb 0 as 19 *
    // c; feCarry then settles the excess this leaves in limb 0.
    r1 += (uint64_t)(r0 >> 51);
    r2 += (uint64_t)(r1 >> 51);
    r3 += (uint64_t)(r2 >> 51);
    r4 += (uint64_t)(r3 >> 51);
    const uint64_t c = (uint64_t)(r4 >> 51);

    h.v[0] = (uint64_t)r0 & kMask51;
    h.v[1] = (uint64_t)r1 & kMask51;
    h.v[2] = (uint64_t)r2 & kMask51;
    h.v[3] = (uint64_t)r3 & kMask51;
    h.v[4] = (uint64_t)r4 & kMask51;
    h.v[0] += 19 * c;
    feCarry(h);
}


void feSq(Fe &h, const Fe &f)
{
    feMul(h, f, f);
}


// Squares n times (n >= 1), giving f^(2^n); for n = 5, f becomes f^32.
void feSqN(Fe &h, const Fe &f, int n)
{
    feSq(h, f);
    for (int i = 1; i < n; ++i) {
        feSq(h, h);
    }
}


// Fully reduced: every limb below 2^51 and the value below p.
void feReduce(uint64_t t[5], const Fe &f)
{
    // Each fold of 19 * c can leave limb 0 slightly above 2^51, so the carry pass is repeated
    // until every limb is below 2^51.
    Fe h = f;
    feCarry(h);
    feCarry(h);
    feCarry(h);
    memcpy(t, h.v, sizeof(h.v));

    // The value is below 2^255 now; p <= value exactly when value + 19
    // reaches 2^255, and then value - p = value + 19 - 2^255.
    uint64_t s[5];
    s[0] = t[0] + 19;
    for (int i = 1; i < 5; ++i) {
        s[i] = t[i] + (s[i - 1] >> 51);
        s[i - 1] &= kMask51;
    }
    const uint64_t top = s[4] >> 51;
    s[4] &= kMask51;

    // top is 1 exactly when value >= p, and the mask then picks s = value - p; otherwise t is
    // kept, without a branch. Example: value = p + 3 = 2^255 - 16 gives s = 2^255 + 3 before the
    // top bit is dropped, so the result is 3.
    const uint64_t mask = 0 - top;
    for (int i = 0; i < 5; ++i) {
        t[i] = (s[i] & mask) | (t[i] & ~mask);
    }
}


void feToBytes(uint8_t out[32], const Fe &f)
{
    uint64_t t[5];
    feReduce(t, f);

    // Packs the 255 bits into four 64-bit words. Limb 1 starts at bit 51, so its low 13 bits
    // finish word 0 and the rest begin word 1, and so on. Bits shifted past 64 are dropped, and
    // bit 255 is always 0 here.
    const uint64_t w[4] = {
        t[0] | (t[1] << 51),
        (t[1] >> 13) | (t[2] << 38),
        (t[2] >> 26) | (t[3] << 25),
        (t[3] >> 39) | (t[4] << 12),
    };
    // Little-endian: byte 0 is the lowest 8 bits of word 0.
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 8; ++b) {
            out[i * 8 + b] = static_cast<uint8_t>(w[i] >> (8 * b));
        }
    }
}


// Bit 255 is ignored.
void feFromBytes(Fe &h, const uint8_t s[32])
{
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = 0;
        for (int b = 0; b < 8; ++b) {
            w[i] |= uint64_t(s[i * 8 + b]) << (8 * b);
        }
    }
    w[3] &= 0x7fffffffffffffffULL;

    // Splits the 255 bits into 51-bit limbs without reducing them. Bytes that encode y >= p
    // therefore keep a value >= p, which decodePoint detects by encoding it again.
    h.v[0] = w[0] & kMask51;
    h.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask51;
    h.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask51;
    h.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask51;
    h.v[4] = (w[3] >> 12) & kMask51;
}


bool feIsZero(const Fe &f)
{
    uint8_t s[32];
    // Comparing the canonical encoding makes every representation of 0 mod p, p itself included,
    // count as zero.
    feToBytes(s, f);
    uint8_t acc = 0;
    for (const uint8_t b : s) {
        acc |= b;
    }
    return acc == 0;
}


bool feEqual(const Fe &f, const Fe &g)
{
    Fe d;
    // f and g are equal mod p exactly when their difference encodes to all zero bytes.
    feSub(d, f, g);
    return feIsZero(d);
}


// The low bit of the canonical encoding; the compressed point format stores this bit of x as its
// sign.
int feIsNegative(const Fe &f)
{
    uint8_t s[32];
    feToBytes(s, f);
    return s[0] & 1;
}


// h = g when b is 1, unchanged when b is 0; no branch on b.
void feCmov(Fe &h, const Fe &g, uint64_t b)
{
    // b must be 0 or 1, so the mask is either all ones or zero.
    const uint64_t mask = 0 - b;
    for (int i = 0; i < 5; ++i) {
        h.v[i] ^= mask & (h.v[i] ^ g.v[i]);
    }
}


// z^(2^255 - 21) = 1/z.
void feInvert(Fe &out, const Fe &z)
{
    // Inversion by Fermat's little theorem, z^(p-2); the trailing comments give the exponent
    // reached so far. Zero maps to zero.
    Fe t0, t1, t2, t3;
    feSq(t0, z);                // 2
    feSqN(t1, t0, 2);           // 8
    feMul(t1, z, t1);           // 9
    feMul(t0, t0, t1);          // 11
    feSq(t2, t0);               // 22
    feMul(t1, t1, t2);          // 2^5 - 1
    feSqN(t2, t1, 5);
    feMul(t1, t2, t1);          // 2^10 - 1
    feSqN(t2, t1, 10);
    feMul(t2, t2, t1);          // 2^20 - 1
    feSqN(t3, t2, 20);
    feMul(t2, t3, t2);          // 2^40 - 1
    feSqN(t2, t2, 10);
    feMul(t1, t2, t1);          // 2^50 - 1
    feSqN(t2, t1, 50);
    feMul(t2, t2, t1);          // 2^100 - 1
    feSqN(t3, t2, 100);
    feMul(t2, t3, t2);          // 2^200 - 1
    feSqN(t2, t2, 50);
    feMul(t1, t2, t1);          // 2^250 - 1
    feSqN(t1, t1, 5);           // 2^255 - 32
    feMul(out, t1, t0);         // 2^255 - 21
}


// z^(2^252 - 3) = z^((p - 5) / 8).
void fePow22523(Fe &out, const Fe &z)
{
    // decodePoint uses this power to form a square-root candidate without a separate inversion.
    Fe t0, t1, t2;
    feSq(t0, z);                // 2
    feSqN(t1, t0, 2);           // 8
    feMul(t1, z, t1);           // 9
    feMul(t0, t0, t1);          // 11
    feSq(t0, t0);               // 22
    feMul(t0, t1, t0);          // 2^5 - 1
    feSqN(t1, t0, 5);
    feMul(t0, t1, t0);          // 2^10 - 1
    feSqN(t1, t0, 10);
    feMul(t1, t1, t0);          // 2^20 - 1
    feSqN(t2, t1, 20);
    feMul(t1, t2, t1);          // 2^40 - 1
    feSqN(t1, t1, 10);
    feMul(t0, t1, t0);          // 2^50 - 1
    feSqN(t1, t0, 50);
    feMul(t1, t1, t0);          // 2^100 - 1
    feSqN(t2, t1, 100);
    feMul(t1, t2, t1);          // 2^200 - 1
    feSqN(t1, t1, 50);
    feMul(t0, t1, t0);          // 2^250 - 1
    feSqN(t0, t0, 2);           // 2^252 - 4
    feMul(out, t0, z);          // 2^252 - 3
}


// ---------------------------------------------------------------- group

struct Constants
{
    // d is the curve constant, and d2 = 2d feeds T2d in the cached form. sqrtm1 is a square root
    // of -1, and base is G in extended coordinates with Z = 1.
    Fe d;
    Fe d2;
    Fe sqrtm1;
    Point base;
};


// The form points are added in: (Y + X, Y - X, Z, 2d*T). The table of
// multiples of G keeps them affine (Z = 1).
struct Cached
{
    Fe YplusX, YminusX, Z, T2d;
};


const Constants &constants();


// The neutral point (x, y) = (0, 1).
void pointIdentity(Point &p)
{
    feZero(p.X);
    feOne(p.Y);
    feOne(p.Z);
    feZero(p.T);
}


// Doubling in extended coordinates for a curve with a = -1: A = X^2, B = Y^2, C = 2Z^2. T is
// computed too, so the result can be added or doubled again. r may alias p, because every read of
// p happens before r is written.
void pointDouble(Point &r, const Point &p)
{
    Fe a, b, c, e, g, f, h, t;
    feSq(a, p.X);
    feSq(b, p.Y);
    feSq(c, p.Z);
    feAdd(c, c, c);
    feAdd(t, p.X, p.Y);
    feSq(e, t);
    feSub(e, e, a);
    feSub(e, e, b);         // 2XY
    feSub(g, b, a);         // B - A
    feSub(f, g, c);         // G - C
    Fe negA;
    feNeg(negA, a);
    feSub(h, negA, b);      // -A - B
    feMul(r.X, e, f);
    feMul(r.Y, g, h);
    feMul(r.T, e, h);
    feMul(r.Z, f, g);
}


void toCached(Cached &c, const Point &p)
{
    // Storing Y+X and Y-X, and precomputing 2d*T, saves work in every addition that uses this
    // operand.
    feAdd(c.YplusX, p.Y, p.X);
    feSub(c.YminusX, p.Y, p.X);
    c.Z = p.Z;
    feMul(c.T2d, p.T, constants().d2);
}


// The addition formulas are complete on this curve, so p equal to q, or either point being the
// identity, needs no special case. r may alias p, because p is fully read before r is written.
void addCached(Point &r, const Point &p, const Cached &q)
{
    Fe a, b, c, d, e, f, g, h, t;
    feSub(t, p.Y, p.X);
    feMul(a, t, q.YminusX);
    feAdd(t, p.Y, p.X);
    feMul(b, t, q.YplusX);
    feMul(c, p.T, q.T2d);
    feMul(d, p.Z, q.Z);
    feAdd(d, d, d);
    feSub(e, b, a);
    feSub(f, d, c);
    feAdd(g, d, c);
    feAdd(h, b, a);
    feMul(r.X, e, f);
    feMul(r.Y, g, h);
    feMul(r.T, e, h);
    feMul(r.Z, f, g);
}


// The cached form with Z = 1.
void toAffineCached(Cached &c, const Point &p)
{
    Fe zi, x, y, t;
    // One inversion per table entry; this runs only while the table is built.
    feInvert(zi, p.Z);
    feMul(x, p.X, zi);
    feMul(y, p.Y, zi);
    feAdd(c.YplusX, y, x);
    feSub(c.YminusX, y, x);
    feOne(c.Z);
    feMul(t, x, y);
    feMul(c.T2d, t, constants().d2);
}


// 1 when b equals c, else 0, without a branch.
uint64_t equal(int8_t b, int8_t c)
{
    // x lies in 0..255, so x - 1 has bit 63 set only when x = 0 wraps to 2^64 - 1. Example: b = 3,
    // c = 3 gives 1; b = 3, c = 5 gives x = 6, y = 5, and the result 0.
    const uint8_t x = static_cast<uint8_t>(b ^ c);
    uint64_t y      = x;
    y -= 1;
    return y >> 63;
}


uint64_t negative(int8_t b)
{
    // Sign extension copies the sign bit into all 64 bits: -3 gives 1, and 5 gives 0.
    return static_cast<uint64_t>(static_cast<int64_t>(b)) >> 63;
}


void cachedCmov(Cached &t, const Cached &u, uint64_t b)
{
    feCmov(t.YplusX, u.YplusX, b);
    feCmov(t.YminusX, u.YminusX, b);
    feCmov(t.Z, u.Z, b);
    feCmov(t.T2d, u.T2d, b);
}


// Signed radix-16 digits of a scalar below 2^255: 64 digits in -8..8.
void signedDigits(int8_t e[64], const uint8_t a[32])
{
    for (int i = 0; i < 32; ++i) {
        // Two nibbles per byte, low nibble first, so digit i has weight 16^i and starts in 0..15.
        e[2 * i]     = static_cast<int8_t>(a[i] & 15);
        e[2 * i + 1] = static_cast<int8_t>((a[i] >> 4) & 15);
    }

    int8_t carry = 0;
    // A digit of 8 or more becomes digit - 16 and carries 1 into the next digit; for example,
    // nibble 9 becomes -7. Digits 0..62 end in -8..7. The top nibble is at most 7 for s < 2^255,
    // so e[63] is at most 8.
    for (int i = 0; i < 63; ++i) {
        e[i] = static_cast<int8_t>(e[i] + carry);
        carry = static_cast<int8_t>((e[i] + 8) >> 4);
        e[i] = static_cast<int8_t>(e[i] - carry * 16);
    }
    e[63] = static_cast<int8_t>(e[63] + carry);
}


// 32 rows of (1..8) * 256^i * G, in affine precomputed form.
struct BaseTable
{
    Cached rows[32][8];
};


const BaseTable &baseTable()
{
    // The lambda runs once; C++ makes concurrent first callers wait until the static is
    // initialized.
    static const BaseTable *table = [] {
        auto *t = new BaseTable();
        Point rowBase = constants().base;
        for (int i = 0; i < 32; ++i) {
            // Entry k of row i is (k + 1) * 256^i * G: multiple starts at rowBase and gains
            // rowBase after each store.
            Point multiple = rowBase;
            for (int k = 0; k < 8; ++k) {
                toAffineCached(t->rows[i][k], multiple);
                Cached c;
                toCached(c, rowBase);
                addCached(multiple, multiple, c);
            }
            // Eight doublings multiply rowBase by 256, ready for the next row.
            for (int d = 0; d < 8; ++d) {
                pointDouble(rowBase, rowBase);
            }
        }
        return t;
    }();

    return *table;
}


// t = b * (entry 1 of the row), b in -8..8: every entry is read, the wanted
// one kept by masks, the sign applied by a masked swap.
void select(Cached &t, const Cached row[8], int8_t b)
{
    const uint64_t bNegative = negative(b);
    // Absolute value without a branch: the mask keeps b only when b is negative, so b - 2b = -b.
    // Example: b = -3 gives 3, and b = 5 gives 5.
    const auto bAbs          = static_cast<int8_t>(b - ((-static_cast<int>(bNegative) & b) * 2));

    // Starts from the identity in cached form, which a zero digit leaves unchanged because no
    // entry matches.
    feOne(t.YplusX);
    feOne(t.YminusX);
    feOne(t.Z);
    feZero(t.T2d);
    // Every entry is read whatever b is; only the mask decides which entry is kept.
    for (int k = 0; k < 8; ++k) {
        cachedCmov(t, row[k], equal(bAbs, static_cast<int8_t>(k + 1)));
    }

    // Negating a point negates x, so Y+X and Y-X swap places and T2d changes sign.
    Cached minus;
    minus.YplusX  = t.YminusX;
    minus.YminusX = t.YplusX;
    minus.Z       = t.Z;
    feNeg(minus.T2d, t.T2d);
    cachedCmov(t, minus, bNegative);
}


bool decodePoint(Point &p, const uint8_t s[32], const Fe &d, const Fe &sqrtm1)
{
    Fe y;
    feFromBytes(y, s);

    // y must be below p: its canonical bytes are the given ones.
    uint8_t canonical[32];
    // feFromBytes does not reduce, so a y >= p encodes again to different bytes. The sign bit is
    // copied back first, so only bits 0-254 are compared.
    feToBytes(canonical, y);
    canonical[31] |= s[31] & 0x80;
    if (memcmp(canonical, s, 32) != 0) {
        return false;
    }

    // On the curve x^2 = (y^2 - 1) / (d*y^2 + 1); u and v are that numerator and denominator.
    Fe one, u, v, v3, v7, x, t;
    feOne(one);
    feSq(u, y);
    feMul(v, u, d);
    feSub(u, u, one);        // y^2 - 1
    feAdd(v, v, one);        // d*y^2 + 1

    feSq(v3, v);
    feMul(v3, v3, v);        // v^3
    feSq(v7, v3);
    feMul(v7, v7, v);        // v^7
    feMul(t, u, v7);
    fePow22523(t, t);
    feMul(x, t, v3);
    feMul(x, x, u);          // u * v^3 * (u * v^7)^((p-5)/8)

    // A valid candidate satisfies v*x^2 = u, or v*x^2 = -u when it still needs a factor of
    // sqrt(-1). Anything else means u/v has no square root, so y is not on the curve.
    Fe vx2, negU;
    feSq(vx2, x);
    feMul(vx2, vx2, v);
    feNeg(negU, u);
    if (!feEqual(vx2, u)) {
        if (!feEqual(vx2, negU)) {
            return false;
        }
        feMul(x, x, sqrtm1);
    }

    // A zero x has no negative form, so a set sign bit with x = 0 is rejected.
    const int sign = s[31] >> 7;
    if (feIsZero(x) && sign) {
        return false;
    }
    if (feIsNegative(x) != sign) {
        feNeg(x, x);
    }

    // The result is affine: Z = 1 and T = x*y.
    p.X = x;
    p.Y = y;
    feOne(p.Z);
    feMul(p.T, x, y);
    return true;
}


const Constants &constants()
{
    static const Constants *c = [] {
        auto *k = new Constants();

        // d = -121665 / 121666
        Fe num, den, inv;
        feFromInt(num, 121665);
        feNeg(num, num);
        feFromInt(den, 121666);
        feInvert(inv, den);
        feMul(k->d, num, inv);
        // 2d is the factor the cached form multiplies T by.
        feAdd(k->d2, k->d, k->d);

        // sqrt(-1) = 2^((p - 1) / 4) = 2^(2^253 - 5): square-and-multiply over a public exponent.
        Fe two;
        // p = 5 mod 8 makes 2 a non-square, so 2^((p-1)/2) = -1 and 2^((p-1)/4) squares to -1. The
        // loop scans exponent bits 252 down to 0, squaring at each bit and multiplying by 2 when
        // the bit is set; bit 2 is the one clear bit.
        feFromInt(two, 2);
        Fe acc;
        feOne(acc);
        for (int bit = 252; bit >= 0; --bit) {
            feSq(acc, acc);
            // 2^253 - 5 has every bit set from 252 down except bit 1 (...11111011).
            if (bit != 2) {
                feMul(acc, acc, two);
            }
        }
        k->sqrtm1 = acc;

        // G: y = 4/5 and x even.
        Fe four, five, invFive, y;
        feFromInt(four, 4);
        feFromInt(five, 5);
        feInvert(invFive, five);
        feMul(y, four, invFive);
        uint8_t bytes[32];
        // A y reduced below p encodes with bit 255 clear, so decodePoint picks the x whose low bit
        // is 0.
        feToBytes(bytes, y);
        // decodePoint takes d and sqrt(-1) as arguments, so this initialization can call it
        // without re-entering constants().
        decodePoint(k->base, bytes, k->d, k->sqrtm1);
        return k;
    }();

    return *c;
}

// ---------------------------------------------------------------- scalars

// L as 64-bit limbs, least significant first.
constexpr uint64_t kL[4] = { 0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0x0000000000000000ULL, 0x1000000000000000ULL };


// Little-endian: byte 0 becomes the lowest 8 bits of limb 0.
void load(uint64_t out[4], const uint8_t s[32])
{
    for (int i = 0; i < 4; ++i) {
        out[i] = 0;
        for (int b = 0; b < 8; ++b) {
            out[i] |= uint64_t(s[i * 8 + b]) << (8 * b);
        }
    }
}


void store(uint8_t s[32], const uint64_t in[4])
{
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 8; ++b) {
            s[i * 8 + b] = static_cast<uint8_t>(in[i] >> (8 * b));
        }
    }
}


// out = a - b over n limbs; returns the borrow.
uint64_t subLimbs(uint64_t *out, const uint64_t *a, const uint64_t *b, int n)
{
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        // A borrow makes the high half of the 128-bit difference all ones, so its bit 0 is the
        // next borrow.
        const u128 d = (u128)a[i] - b[i] - borrow;
        out[i]       = static_cast<uint64_t>(d);
        borrow       = static_cast<uint64_t>(d >> 64) & 1;
    }
    return borrow;
}


// out (na + nb limbs) = a * b.
void mulLimbs(uint64_t *out, const uint64_t *a, int na, const uint64_t *b, int nb)
{
    // out is zeroed before it is read, so it must not share memory with a or b.
    for (int i = 0; i < na + nb; ++i) {
        out[i] = 0;
    }
    for (int i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < nb; ++j) {
            // a*b + out + carry is at most (2^64-1)^2 + 2(2^64-1) = 2^128 - 1, so it always fits
            // in 128 bits.
            const u128 t = (u128)a[i] * b[j] + out[i + j] + carry;
            out[i + j]   = static_cast<uint64_t>(t);
            carry        = static_cast<uint64_t>(t >> 64);
        }
        out[i + nb] = carry;
    }
}


// floor(2^512 / L), five limbs, computed once by long division.
const uint64_t *barrettMu()
{
    // Long division one bit at a time. rem is doubled and takes in the next bit of 2^512, which is
    // 1 only at the top; whenever rem >= L, L is subtracted and that quotient bit is set. q is
    // static, so the returned pointer stays valid. The quotient is below 2^260, and the bit < 320
    // guard keeps every write inside q's five limbs.
    static const uint64_t *mu = [] {
        static uint64_t q[5] = {};
        uint64_t rem[5]      = {};   // below 2L < 2^254
        const uint64_t l5[5] = { kL[0], kL[1], kL[2], kL[3], 0 };
        for (int bit = 512; bit >= 0; --bit) {
            // rem = 2 * rem + (bit of 2^512)
            for (int i = 4; i > 0; --i) {
                rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
            }
            rem[0] = (rem[0] << 1) | (bit == 512 ? 1 : 0);

            uint64_t diff[5];
            if (subLimbs(diff, rem, l5, 5) == 0) {
                memcpy(rem, diff, sizeof(rem));
                if (bit < 320) {
                    q[bit / 64] |= uint64_t(1) << (bit % 64);
                }
            }
        }
        return q;
    }();

    return mu;
}


// r = x mod L for a 512-bit x (eight limbs), in constant time.
void reduce512(uint64_t r[4], const uint64_t x[8])
{
    const uint64_t *mu = barrettMu();

    // Barrett reduction with 64-bit limbs and k = 4: q1 = floor(x / 2^192), and q3 = floor(q1 * mu
    // / 2^320) estimates floor(x / L), falling below it by at most 2.
    uint64_t q1[5];
    memcpy(q1, x + 3, sizeof(q1));           // x >> 192
    uint64_t q2[10];
    mulLimbs(q2, q1, 5, mu, 5);
    const uint64_t *q3 = q2 + 5;             // q2 >> 320

    uint64_t r2full[9];
    mulLimbs(r2full, q3, 5, kL, 4);          // q3 * L; only the low five limbs count

    uint64_t t[5];
    // Only the low 320 bits are needed: the true remainder fits in them, so the wraparound from
    // the truncated product cancels.
    subLimbs(t, x, r2full, 5);               // x - q3*L mod 2^320: below 3L

    const uint64_t l5[5] = { kL[0], kL[1], kL[2], kL[3], 0 };
    // Two masked subtractions of L take t from below 3L to below L. A borrow means t < L, and then
    // t is kept.
    for (int round = 0; round < 2; ++round) {
        uint64_t d[5];
        const uint64_t borrow = subLimbs(d, t, l5, 5);
        const uint64_t keep   = 0 - borrow;   // all ones: t < L, keep t
        for (int i = 0; i < 5; ++i) {
            t[i] = (t[i] & keep) | (d[i] & ~keep);
        }
    }

    // t < L here, so its fifth limb is zero and four limbs hold the result.
    memcpy(r, t, 4 * sizeof(uint64_t));
}


void reduceWide(uint8_t out[32], const uint64_t *x, int n)
{
    // Zero-extends n limbs (n at most 8) to the 512 bits that reduce512 takes.
    uint64_t wide[8] = {};
    memcpy(wide, x, static_cast<size_t>(n) * sizeof(uint64_t));
    uint64_t r[4];
    reduce512(r, wide);
    store(out, r);
}

} // namespace


void scalarReduce32(uint8_t s[32])
{
    uint64_t x[4];
    // Accepts any 256-bit value; for example, L itself becomes 0.
    load(x, s);
    reduceWide(s, x, 4);
}


bool scalarCheck(const uint8_t s[32])
{
    uint64_t x[4], d[4];
    load(x, s);
    // The borrow from x - L is 1 exactly when x < L.
    return subLimbs(d, x, kL, 4) == 1;
}


bool scalarIsNonZero(const uint8_t s[32])
{
    // Every byte is ORed in with no early exit, so the time does not depend on where a nonzero
    // byte is.
    uint8_t acc = 0;
    for (int i = 0; i < 32; ++i) {
        acc |= s[i];
    }
    return acc != 0;
}


void scalarAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32])
{
    uint64_t x[4], y[4], sum[5];
    load(x, a);
    load(y, b);
    uint64_t carry = 0;
    // The inputs need not be reduced; their sum can reach 2^257 - 2, so the last carry becomes a
    // fifth limb.
    for (int i = 0; i < 4; ++i) {
        const u128 t = (u128)x[i] + y[i] + carry;
        sum[i]       = static_cast<uint64_t>(t);
        carry        = static_cast<uint64_t>(t >> 64);
    }
    sum[4] = carry;
    reduceWide(out, sum, 5);
}


void scalarSub(uint8_t out[32], const uint8_t a[32], const uint8_t b[32])
{
    // a + 16L - b stays positive for any 256-bit b.
    uint64_t x[5] = {}, y[5] = {}, l16[5] = {};
    load(x, a);
    load(y, b);
    // Builds 16L as L << 4 across limbs: each limb takes in the top four bits of the limb below
    // it.
    for (int i = 0; i < 4; ++i) {
        l16[i] = kL[i] << 4 | (i ? kL[i - 1] >> 60 : 0);
    }
    l16[4] = kL[3] >> 60;

    uint64_t sum[5];
    uint64_t carry = 0;
    for (int i = 0; i < 5; ++i) {
        const u128 t = (u128)x[i] + l16[i] + carry;
        sum[i]       = static_cast<uint64_t>(t);
        carry        = static_cast<uint64_t>(t >> 64);
    }
    uint64_t diff[5];
    // No borrow occurs, since 16L > 2^256 > b; the difference stays below 2^258, well within what
    // reduce512 takes.
    subLimbs(diff, sum, y, 5);
    reduceWide(out, diff, 5);
}


void scalarMulSub(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32])
{
    uint64_t x[4], y[4], product[8];
    load(x, a);
    load(y, b);
    // The full 512-bit product is reduced before the subtraction, so a and b may each be any
    // 256-bit value.
    mulLimbs(product, x, 4, y, 4);

    uint8_t ab[32];
    reduceWide(ab, product, 8);
    scalarSub(out, c, ab);
}


bool pointFromBytes(Point &p, const uint8_t s[32])
{
    const Constants &k = constants();
    // Decodes with the shared constants; the failure cases are those of decodePoint.
    return decodePoint(p, s, k.d, k.sqrtm1);
}


void pointToBytes(uint8_t s[32], const Point &p)
{
    Fe zi, x, y;
    // Returns to affine coordinates with one inversion. The low bit of x is XORed into bit 255,
    // which feToBytes always leaves clear.
    feInvert(zi, p.Z);
    feMul(x, p.X, zi);
    feMul(y, p.Y, zi);
    feToBytes(s, y);
    s[31] ^= static_cast<uint8_t>(feIsNegative(x) << 7);
}


void scalarMultBase(Point &out, const uint8_t s[32])
{
    int8_t e[64];
    // s*G is the sum of e[i] * 16^i * G. The odd digits are summed first from row i/2, which holds
    // multiples of 256^(i/2) * G. Four doublings then multiply that sum by 16, turning 256^j into
    // 16^(2j+1), and the even digits are added after. This way 32 rows cover all 64 digits.
    signedDigits(e, s);

    Point h;
    pointIdentity(h);
    Cached t;
    for (int i = 1; i < 64; i += 2) {
        select(t, baseTable().rows[i / 2], e[i]);
        addCached(h, h, t);
    }

    for (int i = 0; i < 4; ++i) {
        pointDouble(h, h);
    }

    for (int i = 0; i < 64; i += 2) {
        select(t, baseTable().rows[i / 2], e[i]);
        addCached(h, h, t);
    }

    out = h;
}


void scalarMult(Point &out, const uint8_t s[32], const Point &p)
{
    // 1P .. 8P, cached.
    Cached table[8];
    // table[k] = (k + 1) * P, built by adding P seven times.
    Point multiple = p;
    toCached(table[0], p);
    for (int k = 1; k < 8; ++k) {
        addCached(multiple, multiple, table[0]);
        toCached(table[k], multiple);
    }

    int8_t e[64];
    signedDigits(e, s);

    Point h;
    pointIdentity(h);
    // Horner's rule from the top digit: four doublings multiply by 16, then e[i] * P is added. The
    // first doublings act on the identity and change nothing.
    for (int i = 63; i >= 0; --i) {
        for (int d = 0; d < 4; ++d) {
            pointDouble(h, h);
        }

        Cached t;
        select(t, table, e[i]);
        addCached(h, h, t);
    }

    out = h;
}


void pointMul8(Point &out, const Point &p)
{
    // Three doublings give 8P; out may alias p.
    pointDouble(out, p);
    pointDouble(out, out);
    pointDouble(out, out);
}


void doubleScalarMultBase(Point &out, const uint8_t a[32], const Point &p, const uint8_t b[32])
{
    Cached cp, cg;
    toCached(cp, p);
    toCached(cg, constants().base);

    Point h;
    pointIdentity(h);
    // Plain double-and-add over all 256 bits of both scalars, with the doublings shared. Each bit
    // test is a branch, so the time depends on a and b.
    for (int bit = 255; bit >= 0; --bit) {
        pointDouble(h, h);
        if ((a[bit / 8] >> (bit % 8)) & 1) {
            addCached(h, h, cp);
        }
        if ((b[bit / 8] >> (bit % 8)) & 1) {
            addCached(h, h, cg);
        }
    }

    out = h;
}


void pointAdd(Point &out, const Point &p, const Point &q)
{
    // Converts q to cached form, then performs the same addition the scalar multiplications use.
    Cached c;
    toCached(c, q);
    addCached(out, p, c);
}

} // namespace ed25519
} // namespace corvex
