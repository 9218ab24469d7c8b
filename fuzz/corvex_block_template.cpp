// corvex's reading of a coin daemon's block template (the blob of
// "blocktemplate_blob"): its header, the miner transaction, the extra
// field's tags and the transaction hashes, then the hashes, branch and
// hashing blob computed from it. Input: byte 0 picks the coin (Monero,
// Wownero, Zephyr, none), byte 1 the form (raw bytes, hex text, a JSON
// string), the rest is the template. Every range the record gives must lie
// in the blob, the branch must lead to the root, and a record that read
// another template before must come out exactly as a fresh one.
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "FuzzCheck.h"
#include "corvex/chain/BlockTemplateData.h"
#include "corvex/runtime/Coin.h"
#include "corvex/runtime/HexCodec.h"

namespace {

using corvex::BlockTemplateData;

// Templates of each coin with every optional part: a merge-mining tag, five
// transactions (and for Wownero the miner signature, for Zephyr three outputs).
const char *const kEarlier[] = {
    // monero
    "101080e2cfaa0611111111111111111111111111111111111111111111111111111111111111110000000002fc8db70101ff"
    "c08db7010180e0a596bb110333333333333333333333333333333333333333333333333333333333333333337a4e01444444"
    "4444444444444444444444444444444444444444444444444444444444020801020304050607080321555555555555555555"
    "5555555555555555555555555555555555555555555555550005505050505050505050505050505050505050505050505050"
    "5050505050505050515151515151515151515151515151515151515151515151515151515151515152525252525252525252"
    "5252525252525252525252525252525252525252525253535353535353535353535353535353535353535353535353535353"
    "535353535454545454545454545454545454545454545454545454545454545454545454",
    // wownero
    "121080e2cfaa0611111111111111111111111111111111111111111111111111111111111111110000000022222222222222"
    "2222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222"
    "22222222222222341202fc8db70101ffc08db7010180e0a596bb110333333333333333333333333333333333333333333333"
    "333333333333333333337a4e0144444444444444444444444444444444444444444444444444444444444444440208010203"
    "0405060708032155555555555555555555555555555555555555555555555555555555555555555500055050505050505050"
    "5050505050505050505050505050505050505050505050505151515151515151515151515151515151515151515151515151"
    "5151515151515252525252525252525252525252525252525252525252525252525252525252535353535353535353535353"
    "5353535353535353535353535353535353535353545454545454545454545454545454545454545454545454545454545454"
    "5454",
    // zephyr
    "101080e2cfaa0611111111111111111111111111111111111111111111111111111111111111110000000066666666666666"
    "6666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666"
    "6666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666"
    "6666666666666666666666666602fc8db70101ffc08db7010380e0a596bb1102333333333333333333333333333333333333"
    "3333333333333333333333333333035a50487ae8070235353535353535353535353535353535353535353535353535353535"
    "35353535045a5344317be807023636363636363636363636363636363636363636363636363636363636363636045a534431"
    "7b4e014444444444444444444444444444444444444444444444444444444444444444020801020304050607080321555555"
    "5555555555555555555555555555555555555555555555555555555555550000000005505050505050505050505050505050"
    "5050505050505050505050505050505050515151515151515151515151515151515151515151515151515151515151515152"
    "5252525252525252525252525252525252525252525252525252525252525253535353535353535353535353535353535353"
    "535353535353535353535353535454545454545454545454545454545454545454545454545454545454545454",
};


// Widening to 64 bits keeps offset plus size from wrapping before the comparison.
void checkRange(const BlockTemplateData &t, const BlockTemplateData::Range &r, const char *name)
{
    FUZZ_CHECK(uint64_t(r.offset) + r.size <= t.blob().size(), std::string(name) + " lies outside the blob");
}


// Everything the record says about the template, as text, for comparing two reads.
std::string summary(const BlockTemplateData &t)
{
    // Values are written as decimal text, each followed by a comma. The two hash lists are written
    // as hex, each list ending in ';'. The root hash comes last, so two records match only if
    // every field matches.
    std::string s;
    auto add = [&s](uint64_t v) { s += std::to_string(v) + ','; };
    for (uint64_t v : { uint64_t(t.nonceOffset()), uint64_t(t.minerTxOffset()), uint64_t(t.minerTxPrefixEnd()),
                        uint64_t(t.outputKeyOffset()), uint64_t(t.extraOffset()), uint64_t(t.txPublicKeyOffset()),
                        uint64_t(t.extraNonceOffset()), uint64_t(t.mergeMiningTagOffset()), uint64_t(t.majorVersion()),
                        uint64_t(t.minorVersion()), t.timestamp(), uint64_t(t.vote()), t.txVersion(), t.unlockTime(),
                        t.inputCount(), uint64_t(t.inputType()), t.height(), t.outputCount(), t.amount(),
                        uint64_t(t.outputType()), uint64_t(t.viewTag()), t.extraSize(), t.txCount() }) {
        add(v);
    }
    // Each range adds two values: its offset and then its size.
    for (const BlockTemplateData::Range *r : { &t.previousId(), &t.minerSignature(), &t.outputKey(), &t.extraNonce(),
                                               &t.mergeMiningTag() }) {
        add(r->offset);
        add(r->size);
    }
    for (const auto *list : { &t.hashes(), &t.minerTxBranch() }) {
        for (const BlockTemplateData::Hash &h : *list) {
            s += corvex::HexCodec::encode(h.data(), h.size()).data();
        }
        s += ';';
    }
    s += corvex::HexCodec::encode(t.rootHash().data(), t.rootHash().size()).data();
    return s;
}


void check(const BlockTemplateData &t)
{
    const size_t size = t.blob().size();
    // A record that parsed must hold at least 76 bytes, the shortest blob it may accept.
    FUZZ_CHECK(size >= 76, "a template shorter than a block header");
    // The 4-byte nonce must end at or before the miner transaction, and the miner transaction must
    // start inside the blob.
    FUZZ_CHECK(t.nonceOffset() + 4u <= t.minerTxOffset() && t.minerTxOffset() < size, "the header does not fit");
    // The extra field must end at or before the end of the miner transaction prefix, which itself
    // lies inside the blob.
    FUZZ_CHECK(t.extraOffset() + t.extraSize() <= t.minerTxPrefixEnd() && t.minerTxPrefixEnd() < size,
               "the miner transaction does not fit");
    // The 32-byte output key must end at or before the start of the extra field.
    FUZZ_CHECK(t.outputKeyOffset() + 32u <= t.extraOffset(), "the output key does not fit");
    checkRange(t, t.previousId(), "the previous id");
    checkRange(t, t.minerSignature(), "the miner signature");
    checkRange(t, t.outputKey(), "the output key");
    checkRange(t, t.extraNonce(), "the extra nonce");
    checkRange(t, t.mergeMiningTag(), "the merge-mining tag");
    // An offset of 0 means no transaction public key was found. A nonzero one must hold 32 bytes
    // inside the extra field.
    if (t.txPublicKeyOffset() != 0) {
        FUZZ_CHECK(t.txPublicKeyOffset() >= t.extraOffset() &&
                       t.txPublicKeyOffset() + 32u <= t.extraOffset() + t.extraSize(),
                   "the transaction public key lies outside the extra field");
    }
    // There must be one more hash than txCount.
    FUZZ_CHECK(t.hashes().size() == t.txCount() + 1, "not one hash per transaction");

    uint8_t root[32];
    // Recomputes the root from the miner transaction prefix bytes between minerTxOffset and
    // minerTxPrefixEnd, and from the branch the record gives, then compares it with the record's
    // root.
    BlockTemplateData::rootHashFromBranch(t.blob().data() + t.minerTxOffset(), t.blob().data() + t.minerTxPrefixEnd(),
                                          t.minerTxBranch(), root);
    FUZZ_CHECK(memcmp(root, t.rootHash().data(), 32) == 0, "the miner transaction's branch does not lead to the root");

    std::vector<uint8_t> hashing;
    t.hashingBlob(hashing);
    // The hashing blob holds the bytes up to minerTxOffset, 32 more, and then between 1 and 10
    // further bytes. With minerTxOffset at 43, its length must be from 76 to 85.
    FUZZ_CHECK(hashing.size() > t.minerTxOffset() + 32u && hashing.size() <= t.minerTxOffset() + 32u + 10u,
               "a hashing blob of the wrong size");
}


bool parse(BlockTemplateData &t, unsigned form, const std::string &text, const corvex::Coin &coin)
{
    switch (form) {
    case 0:
        // Form 0 passes the input bytes unchanged, form 1 the same bytes as a character buffer,
        // and form 2 the bytes wrapped in a rapidjson string value.
        return t.parse(std::vector<uint8_t>(text.begin(), text.end()), coin, true);
    case 1:
        return t.parse(text.data(), text.size(), coin, true);
    default: {
        rapidjson::Document doc;
        // The string is copied into the document's allocator, so it does not depend on text
        // staying alive.
        doc.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
        return t.parse(doc, coin, true);
    }
    }
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two selector bytes are needed before any template bytes.
    if (size < 2) {
        return 0;
    }
    static const corvex::Coin kCoins[] = { corvex::Coin(corvex::Coin::MONERO), corvex::Coin(corvex::Coin::WOWNERO),
                                           corvex::Coin(corvex::Coin::ZEPHYR), corvex::Coin() };
    // Picks 0 to 2 choose a coin, and 3 chooses a default Coin with no coin set.
    const unsigned pick = data[0] % 4;
    const corvex::Coin &coin = kCoins[pick];
    const unsigned form = data[1] % 3;
    const std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);

    BlockTemplateData fresh;
    const bool ok = parse(fresh, form, text, coin);

    // The same record after a template with every optional part.
    BlockTemplateData used;
    // The coinless pick 3 reuses the Monero template, since 3 modulo 3 is 0.
    const char *earlier = kEarlier[pick % 3];
    // Under a default coin the earlier template may be refused, and that is allowed. The three
    // coins must accept their own template.
    FUZZ_CHECK(used.parse(earlier, strlen(earlier), coin, true) || pick == 3, "a template of the harness is refused");
    // Reading the input into a used record must succeed or fail exactly as it does into a fresh
    // one.
    FUZZ_CHECK(parse(used, form, text, coin) == ok, "a template is read differently after another one");
    if (!ok) {
        return 0;
    }

    // Only the fresh record is checked in full. The used one must then match it in every
    // summarised field and in its blob, so nothing from the earlier template survives.
    check(fresh);
    FUZZ_CHECK(summary(used) == summary(fresh),
               "a record that read another template first keeps its parts:\n" + summary(used) + "\n" + summary(fresh));
    FUZZ_CHECK(used.blob() == fresh.blob(), "the blob differs");
    return 0;
}
