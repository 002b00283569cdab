#pragma once

#include "transfer/FirmwareImage.h"

/**
    Appends the firmware images the updater carries to firmwareImages: the images of the device
    table (transfer/DeviceTable.h), in its order, which is the order the controller walks them
    in. Each record copies its image's bytes; nothing is checked here (the build checks every
    image before embedding it).

    The application object calls this once at start-up.
*/
void buildFirmwareCatalogue (juce::OwnedArray<FirmwareImage>& firmwareImages);
