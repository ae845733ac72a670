#pragma once

// Bent folder: the antiderivative of the five-cell transfer, bent toward a
// cubic or a sine and shaped toward tanh, differentiated by a first-order
// quotient in the wavefolder.
class BentFolder
{
public:
    float F1Bent(float x) const;

    // The derivative of F1Bent: the bent transfer itself.
    float slope(float x) const;

    float bend = 0.0f;
    float shape = 0.0f;
};
