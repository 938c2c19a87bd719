#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/image/DecodingChild.h"
#include "platform/image/PictureDecoding.h"

namespace velmar::image {

// Decodes and renders images from outside (an entry's icon, a clone's icon) in a child process,
// never in the calling one (DecodingChild.h says how it is confined): one child, started at the
// first picture and kept for the pictures that follow, one at a time, each under its own limits.
// Only a pixel frame comes back, read no further than the request allows and checked before it
// is taken. A child that fails, overruns or dies gives an error and is replaced at the next
// picture, and the caller goes on. The child ends with the decoder.
class ConfinedDecoder final : public PictureDecoding {
public:
    explicit ConfinedDecoder(std::filesystem::path program, DecoderLimits limits = {});
    ~ConfinedDecoder() override;

    Expected<RgbaImage> decode(const DecodeRequest& request) override;

    const std::filesystem::path& program() const { return program_; }

private:
    std::filesystem::path program_;
    DecoderLimits limits_;
    std::mutex lock_;
    std::unique_ptr<DecodingChild> child_;
};

// A child of its own for every picture, ended once it answered: for pictures that must never
// meet in one process, such as those of different callers. Several may be decoded at once.
class ChildPerPictureDecoder final : public PictureDecoding {
public:
    explicit ChildPerPictureDecoder(std::filesystem::path program, DecoderLimits limits = {})
        : program_(std::move(program)), limits_(limits) {}

    Expected<RgbaImage> decode(const DecodeRequest& request) override {
        return ConfinedDecoder(program_, limits_).decode(request);
    }

private:
    std::filesystem::path program_;
    DecoderLimits limits_;
};

}  // namespace velmar::image
