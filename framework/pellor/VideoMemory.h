#pragma once
// Video-memory settings of the texture pool, given at lumetra's start.
#include <cstddef>

namespace QEL::VideoMemory {

// Told whenever the texture memory the pool accounts for changes. The
// listener belongs to the host and must outlive the pool.
class VideoMemoryListener {
public:
    VideoMemoryListener() = default;
    VideoMemoryListener(const VideoMemoryListener&) = default;
    VideoMemoryListener& operator=(const VideoMemoryListener&) = default;
    virtual ~VideoMemoryListener();

    // `bytesInUse`: textures handed out; `bytesFree`: textures kept for reuse.
    virtual void videoMemoryChanged(std::size_t bytesInUse, std::size_t bytesFree) = 0;
};

struct Configuration {
    // Bytes of unused textures the pool keeps for reuse; beyond it, the
    // textures returned longest ago are deleted.
    static constexpr std::size_t kDefaultMaximumTexturePoolSize = std::size_t(512) << 20;

    Configuration() = default;
    Configuration(const Configuration&) = default;
    // Copies both; the listener is shared, not copied.
    Configuration& operator=(const Configuration&) = default;

    std::size_t maximumTexturePoolSize = kDefaultMaximumTexturePoolSize;
    VideoMemoryListener* videoMemoryListener = nullptr;
};

} // namespace QEL::VideoMemory
