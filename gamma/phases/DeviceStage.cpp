// The device stage of the gamma programs: clsupport's platform, device, context and queue, then the kernel source.
#include "gamma/phases/DeviceStage.hpp"

#include "korvexlib/io.hpp"

namespace kxgamma {

namespace {

std::string trimmed(std::string_view s)
{
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

}  // namespace

DeviceStage OpenDevice(int32_t platformnumber, int32_t devicenumber, std::string_view sourcefile, DeviceLines lines)
{
    DeviceStage d;
    clsupport::clinit_pdccq(d.platforms, d.numplatforms, platformnumber, d.devices, d.numdevices, devicenumber, d.info,
                            d.context, d.queue);
    if (lines == DeviceLines::selected) {
        io::message("--> Finished initializing the OPENCL devices.");
        io::message("Device selected : " + trimmed(d.info));
    }
    clsupport::clread_source_file(sourcefile, d.source, d.length);
    return d;
}

}  // namespace kxgamma
