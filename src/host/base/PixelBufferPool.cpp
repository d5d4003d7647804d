/*
 * Hands out pictures whose storage returns to a free list when the last copy goes. Acquiring takes
 * a storage from that list or makes one, from the provider's memory if it gives any, and wraps it
 * in a shared pointer whose deleter calls recycle. The mutex guards only the list, so allocation,
 * zeroing and the provider run outside it.
 */
#include "host/base/PixelBufferPool.h"

#include "host/base/PixelBufferStorage.h"

namespace Pravio {

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(PixelFormat format, int width, int height,
                                                       std::size_t keepFree) {
    return make(format, width, height, keepFree, nullptr);
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(PixelFormat format, int width, int height,
                                                       std::size_t keepFree, MemoryProvider provider) {
    return std::shared_ptr<PixelBufferPool>(
        new PixelBufferPool(format, width, height, keepFree, std::move(provider)));
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, std::size_t keepFree,
                                 MemoryProvider provider)
    : format_(format), width_(width), height_(height), keepFree_(keepFree), provider_(std::move(provider)) {}

std::unique_ptr<PixelBuffer::Storage> PixelBufferPool::makeStorage() {
    if (!provider_) {
        return std::make_unique<PixelBuffer::Storage>(format_, width_, height_);
    }
    // Only the layout is computed here, because the provider has to be told the size before there
    // is any memory.
    auto storage = std::make_unique<PixelBuffer::Storage>(format_, width_, height_, false);
    if (std::optional<ExternalMemory> memory = provider_(storage->size); memory && memory->bytes) {
        storage->external = memory->bytes;
        storage->releaseExternal = std::move(memory->release);
        return storage;
    }
    // The layout-only storage is dropped without a release call, as none was set, and an ordinary
    // allocation takes its place.
    return std::make_unique<PixelBuffer::Storage>(format_, width_, height_);
}

PixelBuffer PixelBufferPool::acquire() {
    PixelBuffer buffer = acquireForOverwrite();
    buffer.storage_->zero();
    return buffer;
}

PixelBuffer PixelBufferPool::acquireForOverwrite() {
    std::unique_ptr<PixelBuffer::Storage> storage;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            // Taking the most recently returned storage first reuses memory that is more likely
            // still in the cache.
            storage = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!storage) {
        storage = makeStorage();
        // Fresh memory is zeroed even for overwriting callers, so they find an earlier picture or
        // an empty one, not uninitialised bytes.
        storage->zero();
    }
    // A weak reference lets the pool go while pictures are still out; their storage is then freed
    // by the deleter instead of recycled.
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return PixelBuffer(
        std::shared_ptr<PixelBuffer::Storage>(storage.release(), [pool](PixelBuffer::Storage* released) {
            std::unique_ptr<PixelBuffer::Storage> owned(released);
            if (auto strong = pool.lock()) {
                strong->recycle(std::move(owned));
            }
        }));
}

void PixelBufferPool::recycle(std::unique_ptr<PixelBuffer::Storage> storage) {
    std::lock_guard lock(mutex_);
    // Beyond keepFree_ the storage is not kept. It is destroyed with the parameter, after the lock
    // is released, so an external release callback does not run under the mutex.
    if (free_.size() < keepFree_) {
        free_.push_back(std::move(storage));
    }
}

}  // namespace Pravio
