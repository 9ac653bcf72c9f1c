// The device stage of the gamma programs: clsupport's platform, device, context and queue, then the kernel source.
#include "gamma/phases/DeviceStage.hpp"

#include "korvexlib/io.hpp"
#include "korvexlib/strings.hpp"

namespace kxgamma {

// Gathers the places of "gamma.cl" first and then those of "gammaSTEM.cl", each group in the order
// clsource_places gives it, so a caller gets both kernel sources of the suite in one list.
std::vector<std::string> GammaKernelPlaces()
{
    std::vector<std::string> places = clsupport::clsource_places("gamma.cl");
    for (std::string& p : clsupport::clsource_places("gammaSTEM.cl")) places.push_back(std::move(p));
    return places;
}

DeviceStage OpenDevice(int32_t platformnumber, int32_t devicenumber, std::string_view sourcefile, DeviceLines lines)
{
    DeviceStage d;
    // Fills every handle of d in one call. The console lines come only once context and queue
    // stand, and the source is read last, with its byte count in d.length.
    clsupport::clinit_pdccq(d.platforms, d.numplatforms, platformnumber, d.devices, d.numdevices, devicenumber, d.info,
                            d.context, d.queue);
    if (lines == DeviceLines::selected) {
        io::message("--> Finished initializing the OPENCL devices.");
        io::message("Device selected : " + strings::trim(d.info));
    }
    clsupport::clread_source_file(sourcefile, d.source, d.length);
    return d;
}

}  // namespace kxgamma
