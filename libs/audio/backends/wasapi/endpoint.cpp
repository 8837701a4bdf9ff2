/*
 * Collects the WASAPI steps that hosts, devices and streams share. They map HRESULTs to error
 * kinds, create the device enumerator, open an endpoint by id only when it is active, activate an
 * IAudioClient on it and read its shared-mode mix format. Each step returns a Result whose error
 * carries the operation and label it was given, so callers chain them as open_endpoint, then
 * activate_client, then read_mix_format.
 */
#include "endpoint.hpp"

#include <mmreg.h>

namespace audio::wasapi {

ErrorKind error_kind_of(HRESULT hr) noexcept {
  switch (hr) {
    // Codes meaning the endpoint is gone; any code not listed becomes Backend.
    case AUDCLNT_E_DEVICE_INVALIDATED:
    case kNotFound:
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
      return ErrorKind::DeviceNotAvailable;
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
      return ErrorKind::UnsupportedConfig;
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return ErrorKind::HostUnavailable;
    default:
      return ErrorKind::Backend;
  }
}

Error hresult_error(HRESULT hr, std::string_view operation, std::string_view label) {
  return make_error(error_kind_of(hr), operation, label, describe_hresult(hr));
}

Result<ComPtr<IMMDeviceEnumerator>> create_enumerator(std::string_view operation) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  // put_void releases anything held and hands CoCreateInstance the slot to fill.
  const HRESULT hr = CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      enumerator.put_void());
  if (FAILED(hr)) {
    // No endpoint exists yet, so the label is empty.
    return support::fail(make_error(ErrorKind::HostUnavailable, operation, "", describe_hresult(hr)));
  }
  return enumerator;
}

Result<ComPtr<IMMDevice>> open_endpoint(const std::wstring& id, std::string_view operation,
                                        std::string_view label) {
  auto enumerator = create_enumerator(operation);
  if (!enumerator) {
    return support::fail(std::move(enumerator.error()));
  }
  ComPtr<IMMDevice> endpoint;
  // Any GetDevice failure counts as DeviceNotAvailable, whatever its code, unlike hresult_error.
  HRESULT hr = (*enumerator)->GetDevice(id.c_str(), endpoint.put());
  if (FAILED(hr)) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, operation, label, describe_hresult(hr)));
  }
  DWORD state = 0;
  hr = endpoint->GetState(&state);
  // A disabled or unplugged endpoint and an unreadable state are all reported as not available.
  if (FAILED(hr) || state != DEVICE_STATE_ACTIVE) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, operation, label, "endpoint not active"));
  }
  return endpoint;
}

Result<ComPtr<IAudioClient>> activate_client(IMMDevice& endpoint, std::string_view operation,
                                             std::string_view label) {
  ComPtr<IAudioClient> client;
  const HRESULT hr = endpoint.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
  if (FAILED(hr)) {
    return support::fail(hresult_error(hr, operation, label));
  }
  return client;
}

Result<MixFormat> read_mix_format(IAudioClient& client, std::string_view operation, std::string_view label) {
  WAVEFORMATEX* format = nullptr;
  const HRESULT hr = client.GetMixFormat(&format);
  // A success that returns no format goes through the same error path as a failure.
  if (FAILED(hr) || format == nullptr) {
    return support::fail(hresult_error(hr, operation, label));
  }
  MixFormat mix;
  mix.channels = format->nChannels;
  mix.sample_rate = format->nSamplesPerSec;
  bool is_float = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  bool is_pcm = format->wFormatTag == WAVE_FORMAT_PCM;
  // 22 bytes is the size of the extension: valid bits (2), channel mask (4) and subformat GUID
  // (16). With less than that, only the basic tag is trusted.
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
    const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
    is_float = IsEqualGUID(extensible->SubFormat, kSubtypeIeeeFloat);
    is_pcm = IsEqualGUID(extensible->SubFormat, kSubtypePcm);
    mix.channel_mask = extensible->dwChannelMask;
  }
  // Examples: an extensible float at 32 bits gives F32; PCM at 24 or 32 bits both give I32; PCM at
  // 12 bits leaves format empty.
  if (is_float && format->wBitsPerSample == 32) {
    mix.format = SampleFormat::F32;
  } else if (is_float && format->wBitsPerSample == 64) {
    mix.format = SampleFormat::F64;
  } else if (is_pcm) {
    switch (format->wBitsPerSample) {
      case 8:
        mix.format = SampleFormat::U8;
        break;
      case 16:
        mix.format = SampleFormat::I16;
        break;
      case 24:
      case 32:
        mix.format = SampleFormat::I32;
        break;
      default:
        break;
    }
  }
  // GetMixFormat allocated the structure with the COM task allocator; it is freed once every field
  // has been copied.
  CoTaskMemFree(format);
  return mix;
}

}  // namespace audio::wasapi
