// A zeroed block of the engine heap held for one scope (sector and cluster
// buffers of the FAT code).
#pragma once
#include <cstdint>
#include <cstring>
#include "engine/core/heap.h"

class FAT_BUFFER {
public:
    explicit FAT_BUFFER(uint32_t bytes) : data_(nullptr), bytes_(bytes) {
        void* p = nullptr;
        if (bytes != 0 && kvGetMemory(bytes, &p) == RC_OK && p != nullptr) {
            std::memset(p, 0, bytes);
            data_ = static_cast<uint8_t*>(p);
        }
    }
    ~FAT_BUFFER() {
        if (data_ != nullptr) kvFreeMemoryT(&data_);
    }
    FAT_BUFFER(const FAT_BUFFER&) = delete;
    FAT_BUFFER& operator=(const FAT_BUFFER&) = delete;

    uint8_t* Data() const { return data_; }
    uint32_t Bytes() const { return bytes_; }
    bool Ok() const { return data_ != nullptr; }

private:
    uint8_t* data_;
    uint32_t bytes_;
};
