#pragma once
// CPU nodes converting whole images between sRGB and normalised Lab, their
// rows split over the controller's worker threads.
#include <boost/shared_ptr.hpp>

#include "dravel/ReentrantNodeEngine.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "lumetra/nodes/ImageFilter.h"
#include "pellor/ImageCPU.h"

namespace QEL {

class LabConversionCPU : public ImageFilter {
public:
    ~LabConversionCPU() override;

    void reProcess() override;

protected:
    enum Direction { RGB_TO_LAB,
                     LAB_TO_RGB };
    LabConversionCPU(const char* name, Direction direction);
    void internalProcess() override;

private:
    Direction direction_;
    Dravel::ConstInput<ImageCPU> input_;
    Dravel::ConstOutput<ImageCPU> output_;
    boost::shared_ptr<ImageCPU> spOutput_; // only during a run
    Dravel::ReentrantNodeEngine engine_;
};

// Lab output keeps negative a and b and values above 1: integer inputs give
// a float output of the same channel count, float and half inputs their own.
class RGBToLABCPU : public LabConversionCPU {
public:
    RGBToLABCPU()
        : LabConversionCPU("QEL::RGBToLABCPU", RGB_TO_LAB) {}
};

class LABToRGBCPU : public LabConversionCPU {
public:
    LABToRGBCPU()
        : LabConversionCPU("QEL::LABToRGBCPU", LAB_TO_RGB) {}
};

} // namespace QEL
