#pragma once
// The stream through which OpenEXR writes into the temporary file of a save.
#include <ImfIO.h>

#include <cstdint>

#include "utilities/qel_png/FileReplacement.h"

namespace QEL {

// A failed write or seek is remembered on the replacement as well as thrown:
// the output file's destructor swallows what goes wrong while it writes the
// line offsets. The position is kept here, so that tellp never fails: the
// destructor calls it outside its own try, where an exception would end the
// process.
class ReplacementStream : public Imf::OStream {
public:
    explicit ReplacementStream(FileReplacement& target);
    void write(const char c[], int n) override;
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override;

private:
    [[noreturn]] void fail();

    FileReplacement& target_;
    uint64_t position_ = 0;
};

} // namespace QEL
