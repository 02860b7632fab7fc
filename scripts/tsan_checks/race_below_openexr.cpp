// A race in our own stream that OpenEXR reads through: the ThreadSanitizer
// suppressions the whole suite runs under must still report it (OpenEXR's
// frames lie above every read of ours). The test passes when the report comes.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

int shared = 0; // written by the stream's read and by a thread, unordered

__attribute__((noinline)) void writeFromTheStreamRead() { shared = 2; }

class BytesOut : public Imf::OStream {
public:
    BytesOut() : Imf::OStream("memory") {}
    void write(const char c[], int n) override {
        if (bytes.size() < at + std::size_t(n)) bytes.resize(at + std::size_t(n));
        std::memcpy(bytes.data() + at, c, std::size_t(n));
        at += std::size_t(n);
    }
    uint64_t tellp() override { return at; }
    void seekp(uint64_t pos) override { at = pos; }
    std::vector<char> bytes;
    std::size_t at = 0;
};

class RacingBytesIn : public Imf::IStream {
public:
    explicit RacingBytesIn(const std::vector<char>& b) : Imf::IStream("memory"), bytes(b) {}
    bool read(char c[], int n) override {
        writeFromTheStreamRead();
        if (at + std::size_t(n) > bytes.size()) throw std::runtime_error("past the end");
        std::memcpy(c, bytes.data() + at, std::size_t(n));
        at += std::size_t(n);
        return at < bytes.size();
    }
    uint64_t tellg() override { return at; }
    void seekg(uint64_t pos) override { at = pos; }
    const std::vector<char>& bytes;
    std::size_t at = 0;
};

} // namespace

int main() {
    BytesOut out;
    {
        Imf::Header header(4, 2);
        header.channels().insert("R", Imf::Channel(Imf::FLOAT));
        std::vector<float> red(8, 0.25f);
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), 4, 16));
        Imf::OutputFile file(out, header, 0);
        file.setFrameBuffer(frame);
        file.writePixels(2);
    }
    std::thread other([] { shared = 1; });
    // the thread's write first, so that the read's one meets it
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RacingBytesIn in(out.bytes);
    Imf::InputFile file(in, 0);
    other.join();
    return file.header().dataWindow().max.x == 3 && shared == 2 ? 0 : 1;
}
