/*
 * Implements the Host and Device interfaces on the Windows device enumerator. The host lists
 * active render endpoints, or finds the console default. Each endpoint becomes a WasapiDevice that
 * holds only its id and friendly name. Every later query reopens the endpoint by id inside its own
 * COM scope, so a device object survives unplugging and then reports DeviceNotAvailable. The only
 * configuration offered is the endpoint's mix format; building a stream checks the request against
 * it before handing off to WasapiStream::open.
 */
#include "audio/wasapi_host.hpp"

#include <vector>

#include "endpoint.hpp"
#include "wasapi_stream.hpp"

namespace audio {
namespace wasapi {
namespace {

// PKEY_Device_FriendlyName, defined here for the same reason as the GUIDs in endpoint.hpp.
constexpr PROPERTYKEY kFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// The friendly name, or nothing when it cannot be read.
std::optional<std::string> read_friendly_name(IMMDevice& endpoint) {
  ComPtr<IPropertyStore> properties;
  if (FAILED(endpoint.OpenPropertyStore(STGM_READ, properties.put()))) {
    return std::nullopt;
  }
  PROPVARIANT value;
  // Initialised so that PropVariantClear is valid even when GetValue fails.
  PropVariantInit(&value);
  std::optional<std::string> name;
  // Only a non-null wide string is accepted; any other variant type leaves the name empty.
  if (SUCCEEDED(properties->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    name = utf8_from_wide(value.pwszVal);
  }
  // Frees the string the property store allocated; utf8_from_wide has already copied it.
  PropVariantClear(&value);
  return name;
}

class WasapiDevice final : public Device {
 public:
  WasapiDevice(std::wstring id, std::optional<std::string> name)
      : id_(std::move(id)), name_(std::move(name)) {}

  Result<std::string> name() const override {
    // A missing name is an error here; label() substitutes a placeholder instead.
    if (!name_) {
      return support::fail(
          make_error(ErrorKind::Backend, "read device name", "", "the endpoint has no friendly name"));
    }
    return *name_;
  }

  Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
    auto mix = mix_format("read supported output configs");
    if (!mix) {
      return support::fail(std::move(mix.error()));
    }
    std::vector<SupportedConfigRange> ranges;
    // A mix format that cannot be named yields an empty list rather than an error. Otherwise there
    // is one range whose minimum and maximum rate are both the mix rate, for example 2 channels,
    // 48000 to 48000.
    if (mix->format) {
      ranges.push_back({mix->channels, mix->sample_rate, mix->sample_rate, std::nullopt, *mix->format});
    }
    return ranges;
  }

  Result<SupportedConfig> default_output_config() const override {
    auto mix = mix_format("read default output config");
    if (!mix) {
      return support::fail(std::move(mix.error()));
    }
    // Unlike supported_output_configs, an unnamed mix format is an error here.
    if (!mix->format) {
      return support::fail(make_error(ErrorKind::UnsupportedConfig, "read default output config", label(),
                                      "unknown mix format"));
    }
    return SupportedConfig{mix->channels, mix->sample_rate, std::nullopt, *mix->format};
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            DataCallback data, ErrorCallback error) override {
    constexpr std::string_view kOperation = "build output stream";
    // Checked before any COM work, so a missing callback never opens the endpoint.
    if (!data) {
      return support::fail(make_error(ErrorKind::InvalidState, kOperation, label(), "no data callback"));
    }
    // The apartment covers only this build; the stream's render thread joins its own.
    ComScope com;
    auto endpoint = open_endpoint(id_, kOperation, label());
    if (!endpoint) {
      return support::fail(std::move(endpoint.error()));
    }
    auto client = activate_client(**endpoint, kOperation, label());
    if (!client) {
      return support::fail(std::move(client.error()));
    }
    auto mix = read_mix_format(**client, kOperation, label());
    if (!mix) {
      return support::fail(std::move(mix.error()));
    }
    // Shared mode plays at the engine's mix rate and channel count only.
    if (config.channels != mix->channels || config.sample_rate != mix->sample_rate) {
      // Example: asking 1 channel at 44100 Hz from an endpoint that mixes 2 at 48000 Hz gives "1
      // channels at 44100 Hz (the endpoint mixes 2 at 48000 Hz)".
      return support::fail(make_error(ErrorKind::UnsupportedConfig, kOperation, label(),
                                      std::to_string(config.channels) + " channels at " +
                                          std::to_string(config.sample_rate) + " Hz (the endpoint mixes " +
                                          std::to_string(mix->channels) + " at " +
                                          std::to_string(mix->sample_rate) + " Hz)"));
    }
    // open activates a second client on the endpoint; the client activated here only served the
    // check and is released on return. The requested sample format is not compared with the mix
    // format, because the stream converts it.
    return WasapiStream::open(**endpoint, label(), *mix, config, format, std::move(data), std::move(error));
  }

 private:
  [[nodiscard]] std::string label() const { return name_.value_or("unnamed endpoint"); }

  // Nothing is cached: each call reopens the endpoint and activates a fresh client, so every query
  // sees the current mix format.
  Result<MixFormat> mix_format(std::string_view operation) const {
    ComScope com;
    auto endpoint = open_endpoint(id_, operation, label());
    if (!endpoint) {
      return support::fail(std::move(endpoint.error()));
    }
    auto client = activate_client(**endpoint, operation, label());
    if (!client) {
      return support::fail(std::move(client.error()));
    }
    return read_mix_format(**client, operation, label());
  }

  std::wstring id_;
  std::optional<std::string> name_;
};

std::shared_ptr<Device> make_device(IMMDevice& endpoint) {
  std::wstring id;
  LPWSTR raw_id = nullptr;
  // A failed GetId leaves the id empty, and the device is still created.
  if (SUCCEEDED(endpoint.GetId(&raw_id)) && raw_id != nullptr) {
    id = raw_id;
    CoTaskMemFree(raw_id);
  }
  return std::make_shared<WasapiDevice>(std::move(id), read_friendly_name(endpoint));
}

class WasapiHost final : public Host {
 public:
  std::string_view id() const noexcept override { return "wasapi"; }

  Result<std::vector<std::shared_ptr<Device>>> output_devices() override {
    constexpr std::string_view kOperation = "list output devices";
    ComScope com;
    auto enumerator = create_enumerator(kOperation);
    if (!enumerator) {
      return support::fail(std::move(enumerator.error()));
    }
    ComPtr<IMMDeviceCollection> collection;
    // DEVICE_STATE_ACTIVE only: disabled, unplugged and absent endpoints are not listed.
    HRESULT hr = (*enumerator)->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(hr)) {
      return support::fail(make_error(ErrorKind::HostUnavailable, kOperation, "", describe_hresult(hr)));
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
      return support::fail(make_error(ErrorKind::HostUnavailable, kOperation, "", describe_hresult(hr)));
    }
    std::vector<std::shared_ptr<Device>> devices;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> endpoint;
      // An item that cannot be read is skipped, so the list may be shorter than count.
      if (SUCCEEDED(collection->Item(i, endpoint.put()))) {
        devices.push_back(make_device(*endpoint.get()));
      }
    }
    return devices;
  }

  Result<std::shared_ptr<Device>> default_output_device() override {
    constexpr std::string_view kOperation = "find default output device";
    ComScope com;
    auto enumerator = create_enumerator(kOperation);
    if (!enumerator) {
      return support::fail(std::move(enumerator.error()));
    }
    ComPtr<IMMDevice> endpoint;
    // The console role's default render endpoint; having none is DeviceNotAvailable rather than
    // HostUnavailable.
    const HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.put());
    if (FAILED(hr)) {
      return support::fail(make_error(ErrorKind::DeviceNotAvailable, kOperation, "", describe_hresult(hr)));
    }
    return make_device(*endpoint.get());
  }
};

}  // namespace
}  // namespace wasapi

std::unique_ptr<Host> make_wasapi_host() {
  return std::make_unique<wasapi::WasapiHost>();
}

// On this platform the default host is WASAPI.
std::unique_ptr<Host> default_host() {
  return make_wasapi_host();
}

}  // namespace audio
