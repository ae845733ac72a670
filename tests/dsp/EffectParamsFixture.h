#pragma once

#include "dsp/MasterEffectsChain.h"

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace osmerin::test
{

// Local live values for a chain's 52 effect parameters, at their catalogue
// defaults, standing in for the processor's snapshot.
struct EffectParamsFixture
{
    std::array<std::atomic<float>, dsp::kNumMasterEffectsParams> values;

    EffectParamsFixture()
    {
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k].store(dsp::kMasterEffectsParams[k].fallback);
    }

    void bind(dsp::MasterEffectsChain& chain)
    {
        for (std::size_t k = 0; k < values.size(); ++k)
            chain.parameters.*(dsp::kMasterEffectsParams[k].field) = &values[k];
    }

    static std::size_t indexOf(const char* id)
    {
        for (std::size_t k = 0; k < dsp::kMasterEffectsParams.size(); ++k)
            if (std::strcmp(dsp::kMasterEffectsParams[k].identifier, id) == 0)
                return k;
        throw std::invalid_argument(id);
    }

    void set(const char* id, float v) { values[indexOf(id)].store(v); }
};

} // namespace osmerin::test
