/*
 * Builds firmware image sets for tests: Catalogue starts from the images buildFirmwareCatalogue
 * lists and either pairs them with the embedded resource bytes or replaces them with synthetic
 * images of chosen sizes, keeping each image's port name and name. The images are built from
 * pointers into bytes, so bytes is refilled only by build.
 */
#pragma once

#include "app/FirmwareCatalogue.h"
#include "resources/EmbeddedResources.h"
#include "transfer/FirmwareImage.h"

#include <vector>

/** Bytes shaped like a firmware image: one SysEx message of the given size. */
inline std::vector<juce::uint8> makeImageBytes (int size, juce::uint8 seed)
{
    /* Each value is below 0x80, so no inner byte is a status byte; with seed 1 the bytes begin 1,
       32, 63, 94, 125, 28 before the ends are overwritten. A size of 1 yields a lone 0xF7, since
       both ends are the same byte. */
    std::vector<juce::uint8> bytes ((size_t) size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (juce::uint8) ((i * 31 + seed) % 0x80);
    if (! bytes.empty())
    {
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
    }
    return bytes;
}

/** The images the updater carries, or images of other sizes in the same order, names and ports. */
struct Catalogue
{
    Catalogue() { build ({}); }
    explicit Catalogue (std::vector<int> sizes) { build (std::move (sizes)); }

    /* A non-empty sizes must hold at least one entry per catalogue image, taken in image order. */
    void build (std::vector<int> sizes)
    {
        bytes.clear();
        images.clear();
        buildFirmwareCatalogue (images);

        if (sizes.empty())
        {
            const std::pair<const char*, int> embedded[] = {
                { EmbeddedResources::audioApplicationFirmware, EmbeddedResources::audioApplicationFirmwareSize },
                { EmbeddedResources::graphicsApplicationFirmware, EmbeddedResources::graphicsApplicationFirmwareSize },
                { EmbeddedResources::graphicsAssets, EmbeddedResources::graphicsAssetsSize },
                { EmbeddedResources::audioAssets, EmbeddedResources::audioAssetsSize },
                { EmbeddedResources::controlFirmware, EmbeddedResources::controlFirmwareSize },
            };
            /* In the default case bytes[i] follows the order of this table. */
            for (const auto& [data, size] : embedded)
                bytes.emplace_back (data, data + size);
            return;
        }

        juce::OwnedArray<FirmwareImage> resized;
        for (int i = 0; i < images.size(); ++i)
        {
            /* The seed i + 1 gives each image different content. */
            bytes.push_back (makeImageBytes (sizes[(size_t) i], (juce::uint8) (i + 1)));
            resized.add (new FirmwareImage (
                bytes.back().data(), sizes[(size_t) i], 256, 3, images[i]->getPortName(), images[i]->getName()));
        }
        /* The old images are deleted when resized goes out of scope. */
        images.swapWith (resized);
    }

    /** The same images, with their pieces following each other at another interval. */
    void useInterval (int intervalMs)
    {
        /* Rebuilt from bytes, so this works after either form of build, with sizes taken from the
           stored bytes. */
        juce::OwnedArray<FirmwareImage> paced;
        for (int i = 0; i < images.size(); ++i)
            paced.add (new FirmwareImage (bytes[(size_t) i].data(),
                                          (int) bytes[(size_t) i].size(),
                                          256,
                                          intervalMs,
                                          images[i]->getPortName(),
                                          images[i]->getName()));
        images.swapWith (paced);
    }

    /** The bytes of the given images, one after the other. */
    std::vector<juce::uint8> joined (std::initializer_list<int> imageIndexes) const
    {
        /* The indexes refer to bytes; e.g. joined ({ 0, 2 }) gives image 0's bytes followed by
           image 2's. */
        std::vector<juce::uint8> result;
        for (auto i : imageIndexes)
            result.insert (result.end(), bytes[(size_t) i].begin(), bytes[(size_t) i].end());
        return result;
    }

    std::vector<std::vector<juce::uint8>> bytes;
    juce::OwnedArray<FirmwareImage> images;
};
