#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

class Defaults;

// The viewer's settings for the streams it asks hosts for. Only fps, quality and picture reach the
// hosts; the rest is carried, compared and stored for the interface. A fresh value has every
// optional field present; a stored one may lack any of them, so readers must handle none.
struct StreamPrefs {
    std::int64_t fps = 60;
    std::string quality = "balanced";
    double resolution = 1.0;
    std::optional<std::int64_t> picture = 0;  // lines; 0 leaves the height to the host
    bool fitWindows = false;
    std::optional<bool> loupe = false;
    std::optional<double> loupeSize = 132.0;
    std::optional<double> loupeZoom = 2.5;
    std::optional<bool> loupeOnPointer = false;
    std::optional<bool> autoKeyboard = true;
    std::optional<double> trackpadSpeed = 1.0;

    static constexpr const char* defaultsKey = "viewer.prefs";

    // The stored value, or the defaults when nothing readable is stored. Writes nothing.
    static StreamPrefs load(const Defaults& defaults);
    // Stores the value; one that can't be written (a number that isn't finite) removes the key,
    // so the next load gives the defaults.
    void save(Defaults& defaults) const;

    friend bool operator==(const StreamPrefs&, const StreamPrefs&) = default;
};

// The picture heights the viewer offers and adopts from a host's report.
inline constexpr std::int64_t resolutionChoices[] = {0, 720, 1080, 1440};

template <>
struct JSONFields<StreamPrefs> {
    static constexpr std::tuple fields{jsonField("autoKeyboard", &StreamPrefs::autoKeyboard),
                                       jsonField("fitWindows", &StreamPrefs::fitWindows),
                                       jsonField("fps", &StreamPrefs::fps),
                                       jsonField("loupe", &StreamPrefs::loupe),
                                       jsonField("loupeOnPointer", &StreamPrefs::loupeOnPointer),
                                       jsonField("loupeSize", &StreamPrefs::loupeSize),
                                       jsonField("loupeZoom", &StreamPrefs::loupeZoom),
                                       jsonField("picture", &StreamPrefs::picture),
                                       jsonField("quality", &StreamPrefs::quality),
                                       jsonField("resolution", &StreamPrefs::resolution),
                                       jsonField("trackpadSpeed", &StreamPrefs::trackpadSpeed)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
