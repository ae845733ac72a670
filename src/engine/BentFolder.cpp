#include "engine/BentFolder.h"

#include "engine/BuchlaFolder.h"

#include <cmath>
#include <numbers>

float BentFolder::F1Bent(float x) const
{
    float f = 2.5f * x * x;
    for (int i = 0; i < BuchlaFolder::kCells; ++i)
        f += BuchlaFolder::weights[static_cast<std::size_t>(i)] * BuchlaFolder::cellAntiderivative1(x, i);

    if (bend < 0.0f)
        f += -0.3f * bend * (x * x * x / 3.0f - f);
    else if (bend > 0.0f)
        f += 0.2f * bend * std::sin(std::numbers::pi_v<float> * f);

    if (shape > 0.001f)
        f += shape * (std::tanh(f) - f);
    return f;
}
