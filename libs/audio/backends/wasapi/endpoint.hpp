#pragma once
// Endpoint access shared by the WASAPI host, devices and streams.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <optional>
#include <string>

#include "audio/host.hpp"
#include "com.hpp"

namespace audio::wasapi {

// Defined here rather than taken from uuid/ksuser libraries, which not every toolchain ships alike.
inline constexpr CLSID kMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

Result<ComPtr<IMMDeviceEnumerator>> create_enumerator(std::string_view operation);
// The endpoint by id; DeviceNotAvailable when it is gone or not active.
Result<ComPtr<IMMDevice>> open_endpoint(const std::wstring& id, std::string_view operation,
                                        std::string_view label);
Result<ComPtr<IAudioClient>> activate_client(IMMDevice& endpoint, std::string_view operation,
                                             std::string_view label);

// The mix format as our configuration; nothing for a format we cannot name.
struct MixFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<SampleFormat> format;
  DWORD channel_mask = 0;
};
Result<MixFormat> read_mix_format(IAudioClient& client, std::string_view operation, std::string_view label);

ErrorKind error_kind_of(HRESULT hr) noexcept;
Error hresult_error(HRESULT hr, std::string_view operation, std::string_view label);

}  // namespace audio::wasapi
