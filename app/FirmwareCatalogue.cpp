#include "app/FirmwareCatalogue.h"

#include "resources/EmbeddedResources.h"
#include "transfer/DeviceTable.h"

namespace
{
constexpr bool everyImageIsEmbedded()
{
    for (const auto& image : DeviceTable::images)
        if (EmbeddedResources::findFirmware (image.resource) == nullptr)
            return false;

    return true;
}

static_assert (everyImageIsEmbedded(),
               "an image of the device table names a file resources/CMakeLists.txt does not embed");
} // namespace

void buildFirmwareCatalogue (juce::OwnedArray<FirmwareImage>& firmwareImages)
{
    // Both names are keys: the port name finds the MIDI port, the display name is what the
    // controller selects images by. The order is the order the controller starts them in.
    for (const auto& image : DeviceTable::images)
    {
        const auto* resource = EmbeddedResources::findFirmware (image.resource);

        firmwareImages.add (new FirmwareImage (resource->data,
                                               *resource->size,
                                               DeviceTable::pieceSize,
                                               DeviceTable::pieceIntervalMs,
                                               juce::String (DeviceTable::ports[image.port].name),
                                               juce::String (image.name)));
    }
}
