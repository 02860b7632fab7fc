// EXR saves and the process around them: the save leaves OpenEXR's
// process-wide thread count as it found it, and its output stream never
// throws from where OpenEXR's output file cannot catch it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

#include <vector>

#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/exr/EXR.h"
#include "utilities/qel_png/exr/ReplacementStream.h"

using namespace qelpng_test;

TEST(EXRSave, LeavesTheProcessThreadCountAlone) {
    const int before = Imf::globalThreadCount();
    Imf::setGlobalThreadCount(3); // a host's choice
    ScratchFolder dir;
    std::vector<float> pixels(8 * 4 * 3, 0.5f);
    QEL::PixelView v;
    v.pixels = reinterpret_cast<const unsigned char*>(pixels.data());
    v.width = 8;
    v.height = 4;
    v.channels = 3;
    v.valueBytes = 4;
    v.rowBytes = 8 * 3 * 4;
    EXPECT_TRUE(QEL::saveEXRImage(dir.path("a.exr"), v, QEL::HDR_FLOAT));
    EXPECT_EQ(Imf::globalThreadCount(), 3);
    QEL::HDRImageData back;
    QEL::loadEXRImage(dir.path("a.exr"), back);
    EXPECT_EQ(back.width_, 8);
    Imf::setGlobalThreadCount(before);
}

// The temporary file of a save turned into a pipe once the pixels are
// written: the stream can no longer seek or tell its place from the file.
// OpenEXR's output file asks for the place in its destructor outside its own
// try; the save must end as a failure the replacement knows of, not end the
// process.
TEST(EXRSave, AStreamThatCannotSeekFailsTheSaveWithoutEndingTheProcess) {
    ScratchFolder dir;
    const std::string target = dir.path("piped.exr");
    writeBytes(target, {'o', 'l', 'd'});
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    {
        QEL::FileReplacement replacement(target);
        {
            Imf::Header header(4, 2);
            header.channels().insert("R", Imf::Channel(Imf::FLOAT));
            std::vector<float> red(8, 1.0f);
            Imf::FrameBuffer frame;
            frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), 4, 16));
            QEL::ReplacementStream stream(replacement);
            Imf::OutputFile out(stream, header, 0);
            out.setFrameBuffer(frame);
            out.writePixels(2);
            std::fflush(replacement.file());
            ASSERT_GE(::dup2(pipeEnds[1], ::fileno(replacement.file())), 0);
        }
        EXPECT_NE(replacement.failure(), 0);
        EXPECT_THROW(replacement.commit(), QEL::ResourceException);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(readBytes(target), (std::vector<unsigned char>{'o', 'l', 'd'}));
}
