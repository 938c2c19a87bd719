// The fallback uses OpenSSL's block function on a context whose chaining value is ours.
#define OPENSSL_API_COMPAT 10101
#include "platform/contenthashes/Sha256Lanes.h"

#include <immintrin.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velmar::contenthashes {

namespace {

// Aligned to 16 bytes because compressBlocks reads four constants at a time with an aligned load,
// which would fault at any other address. The vector form takes them singly by round number, so
// the order must stay that of the rounds.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#pragma GCC push_options
#pragma GCC target("sha,sse4.1,ssse3")

// The state as the SHA instructions hold it: words A, B, E, F in one register, C, D, G, H in
// the other.
struct PackedState {
    // A stands in the highest 32-bit word and F in the lowest, the order the round instructions
    // expect; cdgh runs from C down to H in the same way.
    __m128i abef;
    __m128i cdgh;
};

// Loaded from memory, A and E stand in the lowest words. The shuffles leave C, D, A, B and E, F,
// G, H, read from high to low; joining the middle halves gives A, B, E, F, and blending the outer
// ones gives C, D, G, H.
inline PackedState pack(const std::uint32_t* state) {
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    return {_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

// The exact reverse of pack: the shuffles leave F, E, B, A and D, C, H, G, read from high to low,
// so the blend yields words 0 to 3 of the state and the byte alignment words 4 to 7.
inline void unpack(const PackedState& packed, std::uint32_t* state) {
    __m128i feba = _mm_shuffle_epi32(packed.abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(packed.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// N messages' blocks with their rounds interleaved: the compiler spreads one message's
// dependent instructions between the others'.
template <int N>
void compressBlocks(Sha256Stream* const* streams, const std::uint8_t* const* data, std::size_t blocks) {
    // Reverses the bytes within each 32-bit word, since SHA-256 reads its message as big-endian
    // words and the processor loads them little-endian.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    PackedState packed[N];
#pragma GCC unroll 4
    for (int lane = 0; lane < N; ++lane) packed[lane] = pack(streams[lane]->state.data());
    for (std::size_t block = 0; block < blocks; ++block) {
        // The state at the start of the block has to be kept: the rounds overwrite `packed`, and
        // the block's result is the sum of both.
        PackedState before[N];
        __m128i schedule[N][4];
#pragma GCC unroll 4
        for (int lane = 0; lane < N; ++lane) before[lane] = packed[lane];
#pragma GCC unroll 16
        // Each group is four rounds, so 16 groups make the 64 rounds of a block. The first four
        // groups take their words from the message, the other twelve derive them from the
        // schedule.
        for (int group = 0; group < 16; ++group) {
#pragma GCC unroll 4
            for (int lane = 0; lane < N; ++lane) {
                __m128i words;
                if (group < 4) {
                    words = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[lane] + block * 64 + group * 16)),
                        byteOrder);
                } else {
                    // The schedule is a ring of the last 16 words, four to a vector, with the
                    // oldest at `group & 3`. For group 4, which makes words 16 to 19, msg1
                    // combines words 0 to 3 with 1 to 4, the alignment picks words 9 to 12, and
                    // msg2 adds the part that depends on words 14 to 17, two of which it has just
                    // made itself.
                    __m128i* w = schedule[lane];
                    words = _mm_sha256msg2_epu32(
                        _mm_add_epi32(_mm_sha256msg1_epu32(w[group & 3], w[(group + 1) & 3]),
                                      _mm_alignr_epi8(w[(group + 3) & 3], w[(group + 2) & 3], 4)),
                        w[(group + 3) & 3]);
                }
                // Replaces the oldest vector, which no later group needs, so this has to come
                // after the words above are computed from it.
                schedule[lane][group & 3] = words;
                __m128i message = _mm_add_epi32(
                    words, _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants + group * 4)));
                // One instruction does two rounds with the two low words of `message` and returns
                // the new A, B, E, F; the old ones serve as the new C, D, G, H. The two variables
                // therefore swap roles here, and the second call below swaps them back.
                packed[lane].cdgh = _mm_sha256rnds2_epu32(packed[lane].cdgh, packed[lane].abef, message);
                // Moves the two upper words down, where the next two rounds look for them.
                message = _mm_shuffle_epi32(message, 0x0E);
                packed[lane].abef = _mm_sha256rnds2_epu32(packed[lane].abef, packed[lane].cdgh, message);
            }
        }
#pragma GCC unroll 4
        for (int lane = 0; lane < N; ++lane) {
            packed[lane].abef = _mm_add_epi32(packed[lane].abef, before[lane].abef);
            packed[lane].cdgh = _mm_add_epi32(packed[lane].cdgh, before[lane].cdgh);
        }
    }
#pragma GCC unroll 4
    // The state goes back to memory after the last block; counting the bytes is left to
    // absorbBlocks.
    for (int lane = 0; lane < N; ++lane) unpack(packed[lane], streams[lane]->state.data());
}

#pragma GCC pop_options

// Without the SHA instructions: four messages in the four 32-bit lanes of vector registers,
// each lane running the plain rounds on its own message. One vector instruction does a step
// for all four, where one message at a time pays every step four times.
#pragma GCC push_options
#pragma GCC target("avx2")

using Words = std::uint32_t __attribute__((vector_size(16)));

// Bits must lie between 1 and 31, as 0 would shift a 32-bit word by its full width. The elements
// are unsigned, so the right shift brings in zeros.
template <int Bits>
inline Words rotateRight(Words x) {
    return (x >> Bits) | (x << (32 - Bits));
}

inline Words broadcast(std::uint32_t value) { return Words{value, value, value, value}; }

// The 16 message words of one block of each lane, word t of every lane in words[t].
inline void loadBlockWords(const std::uint8_t* const* data, std::size_t offset, Words* words) {
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    for (int group = 0; group < 4; ++group) {
        __m128i rows[4];
        for (int lane = 0; lane < 4; ++lane)
            rows[lane] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[lane] + offset + group * 16)), byteOrder);
        // Transposes four rows of one message each into four vectors of one word each. The 32-bit
        // unpacking pairs lanes 0 with 1 and 2 with 3, and the 64-bit one joins the pairs:
        // words[group * 4] ends up with the first word of lanes 0, 1, 2 and 3 in that order.
        const __m128i low01 = _mm_unpacklo_epi32(rows[0], rows[1]);
        const __m128i low23 = _mm_unpacklo_epi32(rows[2], rows[3]);
        const __m128i high01 = _mm_unpackhi_epi32(rows[0], rows[1]);
        const __m128i high23 = _mm_unpackhi_epi32(rows[2], rows[3]);
        words[group * 4 + 0] = reinterpret_cast<Words>(_mm_unpacklo_epi64(low01, low23));
        words[group * 4 + 1] = reinterpret_cast<Words>(_mm_unpackhi_epi64(low01, low23));
        words[group * 4 + 2] = reinterpret_cast<Words>(_mm_unpacklo_epi64(high01, high23));
        words[group * 4 + 3] = reinterpret_cast<Words>(_mm_unpackhi_epi64(high01, high23));
    }
}

// Four streams (a stream may stand in more than one lane: its state is written back from
// the first; the others compute the same) by `blocks` blocks each.
[[gnu::always_inline]] inline void compressInLanes(Sha256Stream* const* streams, const std::uint8_t* const* data,
                                                   std::size_t blocks) {
    // Word-wise layout: state[0] holds word A of all four lanes, so one addition or rotation
    // serves four messages.
    Words state[8];
    for (int word = 0; word < 8; ++word)
        state[word] = Words{streams[0]->state[word], streams[1]->state[word], streams[2]->state[word],
                            streams[3]->state[word]};
    for (std::size_t block = 0; block < blocks; ++block) {
        Words schedule[16];
        loadBlockWords(data, block * sha256BlockSize, schedule);
        Words a = state[0], b = state[1], c = state[2], d = state[3];
        Words e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
        for (int round = 0; round < 64; ++round) {
            Words word;
            if (round < 16) {
                word = schedule[round];
            } else {
                // The 16 entries are a ring, indexed modulo 16. In round 16 entry 0 still holds
                // word 0, and the formula reads entries 1, 14 and 9 for words 1, 14 and 9 before
                // word 16 takes the place of word 0.
                const Words before15 = schedule[(round - 15) & 15];
                const Words before2 = schedule[(round - 2) & 15];
                const Words sigma0 = rotateRight<7>(before15) ^ rotateRight<18>(before15) ^ (before15 >> 3);
                const Words sigma1 = rotateRight<17>(before2) ^ rotateRight<19>(before2) ^ (before2 >> 10);
                word = schedule[round & 15] = schedule[round & 15] + sigma0 + schedule[(round - 7) & 15] + sigma1;
            }
            const Words sum1 = rotateRight<6>(e) ^ rotateRight<11>(e) ^ rotateRight<25>(e);
            // Takes the bits of f where e is set and those of g elsewhere, in three operations and
            // without a complement.
            const Words choice = g ^ (e & (f ^ g));
            const Words first = h + sum1 + choice + broadcast(roundConstants[round]) + word;
            const Words sum0 = rotateRight<2>(a) ^ rotateRight<13>(a) ^ rotateRight<22>(a);
            const Words majority = (a & b) ^ (c & (a ^ b));
            // The working words move down one place from the end, so that each is read before it
            // is overwritten; e and a take the new values.
            h = g;
            g = f;
            f = e;
            e = d + first;
            d = c;
            c = b;
            b = a;
            a = first + sum0 + majority;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    for (int lane = 3; lane >= 0; --lane)
        for (int word = 0; word < 8; ++word) streams[lane]->state[word] = state[word][lane];
}

// The shared body is always inlined, so it is built with the instruction set of the wrapper around
// it. This one may run just where processorRuns(avx2) holds.
void compressInLanesAvx2(Sha256Stream* const* streams, const std::uint8_t* const* data, std::size_t blocks) {
    compressInLanes(streams, data, blocks);
}

#pragma GCC pop_options

// The same with the rotations and three-input logic of AVX-512 on the same 128-bit registers
// (no clock penalty, unlike its wide registers).
[[gnu::target("avx2,avx512f,avx512vl")]] void compressInLanesAvx512(Sha256Stream* const* streams,
                                                                     const std::uint8_t* const* data,
                                                                     std::size_t blocks) {
    compressInLanes(streams, data, blocks);
}

// The vector form this processor runs best, if any.
std::optional<detail::VectorLanes> bestVectorLanes() {
    // Asked once and kept, since the processor does not change while the program runs. The wider
    // set comes first because a processor that has it also passes the AVX2 test.
    static const std::optional<detail::VectorLanes> best = []() -> std::optional<detail::VectorLanes> {
        for (auto form : {detail::VectorLanes::avx512, detail::VectorLanes::avx2})
            if (detail::processorRuns(form)) return form;
        return std::nullopt;
    }();
    return best;
}

// The three features are those compressBlocks is built for; with one of them missing its code
// could stop on an illegal instruction.
bool hasShaInstructions() {
    static const bool has = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
                            __builtin_cpu_supports("ssse3");
    return has;
}

// SHA256_Init fills the context, then its chaining value is replaced by the stream's.
// SHA256_Transform compresses a single block without padding or counting, so the value can be
// copied straight back and the context dropped.
void compressWithOpenSsl(Sha256Stream& stream, const std::uint8_t* data, std::size_t blocks) {
    SHA256_CTX context;
    SHA256_Init(&context);
    std::copy(stream.state.begin(), stream.state.end(), context.h);
    for (std::size_t block = 0; block < blocks; ++block) SHA256_Transform(&context, data + block * sha256BlockSize);
    std::copy(context.h, context.h + 8, stream.state.begin());
}

}  // namespace

void absorbBlocks(std::span<Sha256Stream* const> streams, std::span<const std::uint8_t* const> data,
                  std::size_t blocks) {
    // Leaves before the number of streams is looked at, so a call with no blocks changes nothing.
    if (blocks == 0) return;
    if (hasShaInstructions()) {
        // The lane count is a template argument, so each count gets loops of a fixed length. Any
        // count outside one to four, zero included, ends the program here.
        switch (streams.size()) {
        case 1: compressBlocks<1>(streams.data(), data.data(), blocks); break;
        case 2: compressBlocks<2>(streams.data(), data.data(), blocks); break;
        case 3: compressBlocks<3>(streams.data(), data.data(), blocks); break;
        case 4: compressBlocks<4>(streams.data(), data.data(), blocks); break;
        default: std::abort();
        }
        // The compress functions advance the state alone. The length is added here, and in the two
        // other branches by the detail functions, so each call counts its blocks once.
        for (auto* stream : streams) stream->bytes += blocks * sha256BlockSize;
    } else if (auto form = bestVectorLanes(); form && streams.size() > 1) {
        // A lone stream would pay for four lanes and use one, which is why it goes to the branch
        // below even where vectors are available.
        detail::absorbBlocksInVectorLanes(streams, data, blocks, *form);
    } else {
        detail::absorbBlocksOneByOne(streams, data, blocks);
    }
}

// The features tested must cover those named in the target of the matching wrapper; adding one
// there means adding it here.
bool detail::processorRuns(VectorLanes form) {
    if (form == VectorLanes::avx512)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512vl");
    return __builtin_cpu_supports("avx2");
}

void detail::absorbBlocksInVectorLanes(std::span<Sha256Stream* const> streams,
                                       std::span<const std::uint8_t* const> data, std::size_t blocks,
                                       VectorLanes form) {
    // Empty lanes repeat the first stream; its state is written back last, from its own lane.
    Sha256Stream* lanes[sha256Lanes];
    const std::uint8_t* laneData[sha256Lanes];
    for (std::size_t lane = 0; lane < sha256Lanes; ++lane) {
        // With two streams the lanes hold streams 0, 1, 0, 0. At least one stream is required, as
        // the first one fills the gaps. Pointer and data use the same index, so a repeated lane
        // computes the same state as the first.
        lanes[lane] = streams[lane < streams.size() ? lane : 0];
        laneData[lane] = data[lane < streams.size() ? lane : 0];
    }
    if (form == VectorLanes::avx512)
        compressInLanesAvx512(lanes, laneData, blocks);
    else
        compressInLanesAvx2(lanes, laneData, blocks);
    // Goes over the streams rather than the lanes; otherwise a stream that fills several lanes
    // would have its length counted several times.
    for (auto* stream : streams) stream->bytes += blocks * sha256BlockSize;
}

void detail::absorbBlocksOneByOne(std::span<Sha256Stream* const> streams, std::span<const std::uint8_t* const> data,
                                  std::size_t blocks) {
    for (std::size_t lane = 0; lane < streams.size(); ++lane) {
        compressWithOpenSsl(*streams[lane], data[lane], blocks);
        streams[lane]->bytes += blocks * sha256BlockSize;
    }
}

// The stream is taken by value, so the caller's copy stays as it was and can absorb more blocks or
// be finished again with another tail.
Digest finish(Sha256Stream stream, const std::uint8_t* tail, std::size_t size) {
    Sha256Stream* self = &stream;
    if (std::size_t whole = size / sha256BlockSize; whole > 0) {
        absorbBlocks({&self, 1}, {&tail, 1}, whole);
        tail += whole * sha256BlockSize;
        size -= whole * sha256BlockSize;
    }
    // The rest, the 0x80 marker, zeros and the length in bits: one block, or two when the
    // length no longer fits after the rest.
    alignas(16) std::uint8_t last[2 * sha256BlockSize] = {};
    // Fewer than 64 bytes are left here. An empty tail may come with a null pointer, which memcpy
    // must not be given even for a size of zero.
    if (size > 0) std::memcpy(last, tail, size);
    last[size] = 0x80;
    // The marker takes one byte and the length eight. A rest of 55 bytes makes 64 and fits one
    // block; a rest of 56 makes 65 and needs a second.
    const std::size_t lastBlocks = size + 9 <= sha256BlockSize ? 1 : 2;
    // Blocks absorbed above are already in stream.bytes, so just the rest is added. This must be
    // read before the padding is absorbed, which raises stream.bytes too.
    const std::uint64_t bits = (stream.bytes + size) * 8;
    // Writes the length big-endian into the last eight bytes: a message of 3 bytes has 24 bits, so
    // the final byte becomes 0x18 and the seven before it stay zero.
    for (int octet = 0; octet < 8; ++octet)
        last[lastBlocks * sha256BlockSize - 1 - octet] = static_cast<std::uint8_t>(bits >> (8 * octet));
    const std::uint8_t* lastData = last;
    absorbBlocks({&self, 1}, {&lastData, 1}, lastBlocks);
    Digest digest;
    for (std::size_t word = 0; word < 8; ++word) {
        // Each state word goes out with its highest byte first: 0x6a09e667 becomes 6a, 09, e6, 67.
        for (std::size_t octet = 0; octet < 4; ++octet)
            digest[word * 4 + octet] = static_cast<std::uint8_t>(stream.state[word] >> (24 - 8 * octet));
    }
    return digest;
}

// Takes the first sha256Lanes messages at most, and `digests` needs room for each one taken.
// Messages of 200, 64 and 130 bytes have 3, 1 and 2 whole blocks: the first pass runs three lanes
// by one block, the second runs messages 0 and 2, the third message 0 alone. Tails of 8, 0 and 2
// bytes are left for finish.
void sha256Together(std::span<const std::span<const std::uint8_t>> messages, std::span<Digest> digests) {
    const std::size_t count = std::min(messages.size(), sha256Lanes);
    Sha256Stream streams[sha256Lanes];
    std::size_t done[sha256Lanes] = {};  // whole blocks absorbed
    for (;;) {
        // The lanes with whole blocks left go together as far as the shortest of them.
        Sha256Stream* active[sha256Lanes];
        const std::uint8_t* data[sha256Lanes];
        std::size_t lanes = 0;
        std::size_t blocks = 0;
        for (std::size_t message = 0; message < count; ++message) {
            const std::size_t left = messages[message].size() / sha256BlockSize - done[message];
            if (left == 0) continue;
            // The first lane sets the count and later ones can lower it, so no lane reads beyond
            // its own whole blocks.
            blocks = lanes == 0 ? left : std::min(blocks, left);
            active[lanes] = &streams[message];
            data[lanes] = messages[message].data() + done[message] * sha256BlockSize;
            ++lanes;
        }
        if (lanes == 0) break;
        absorbBlocks({active, lanes}, {data, lanes}, blocks);
        for (std::size_t message = 0; message < count; ++message) {
            // The same test as the one that chose the active lanes, made before `done` changes, so
            // exactly those lanes move on. The shortest of them is used up in each pass, which is
            // what ends the loop.
            if (messages[message].size() / sha256BlockSize > done[message]) done[message] += blocks;
        }
    }
    // Less than one block of each message remains, so finish has just the padding to do, one
    // message at a time.
    for (std::size_t message = 0; message < count; ++message) {
        const std::size_t absorbed = done[message] * sha256BlockSize;
        digests[message] = finish(streams[message], messages[message].data() + absorbed,
                                  messages[message].size() - absorbed);
    }
}

Digest sha256Of(std::span<const std::uint8_t> message) {
    Digest digest;
    sha256Together({&message, 1}, {&digest, 1});
    return digest;
}

}  // namespace velmar::contenthashes
