#pragma once

#include <cstdint>

// The small seeded generators every stage draws from; nothing uses outside
// entropy, so renders repeat bit for bit.
namespace osmerin::random
{

// One xorshift32 step (shifts 13, 17, 5) in place; returns the new state.
// Zero is its fixed point: a stage seeded with 0 draws 0 for ever, which the
// tests use to hold jitter still.
inline std::uint32_t xorshift32(std::uint32_t& state) noexcept
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// A state read as a signed 32-bit integer times 2^-31: [-1, 1).
inline float signedUnit(std::uint32_t state) noexcept
{
    return static_cast<float>(static_cast<std::int32_t>(state)) * 4.656612873077393e-10f;
}

// One step, read as signedUnit.
inline float signedDraw(std::uint32_t& state) noexcept
{
    return signedUnit(xorshift32(state));
}

} // namespace osmerin::random
