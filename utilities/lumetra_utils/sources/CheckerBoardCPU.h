#pragma once
#include "utilities/lumetra_utils/sources/ImageGeneratorCPU.h"

namespace QEL {

// A grey, opaque checkerboard of squares "PixelStripe" pixels wide, the
// top-left one in "Color1" (low byte), the others alternating with "Color2".
// Every CPU pixel format is filled; a stripe of 0 is refused.
class CheckerBoardCPU : public ImageGeneratorCPU {
public:
    CheckerBoardCPU();
    ~CheckerBoardCPU() override;

    Dravel::Parameter<unsigned int>* checkerboardStripeSize() { return pStripe_; }
    const Dravel::Parameter<unsigned int>* checkerboardStripeSize() const { return pStripe_; }

protected:
    void fillImage(unsigned char* pixels) override;

private:
    Dravel::Parameter<unsigned int>* pStripe_;
    boost::shared_ptr<Dravel::Parameter<unsigned int>> spStripe_;
};

} // namespace QEL
