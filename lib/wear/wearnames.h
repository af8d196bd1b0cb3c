#pragma once

namespace Axl::Wear {

// Names shared by the measurement XML, the load-session JSON and the
// upload form.
inline constexpr char kLdsId[] = "lds_id";
inline constexpr char kLdsTime[] = "lds_time";
inline constexpr char kLdsFilename[] = "lds_filename";
inline constexpr char kLdsNote[] = "lds_note";
inline constexpr char kMsrListElement[] = "msrlist";
inline constexpr char kMsrElement[] = "msr";
inline constexpr char kWeightListElement[] = "weight_list";
inline constexpr char kWeightElement[] = "w";
inline constexpr char kWeightAttribute[] = "v";
// Every time in the measurement XML and lds_time in JSON.
inline constexpr char kDateFormat[] = "yyyy.MM.dd HH:mm:ss";

// The sixteen wear values of a measurement, in record order: flange (tg)
// then rim (to), left and right wheel of axles 1 to 4.
inline constexpr int kWearValueCount = 16;
// Their names in the XML, the data descriptions and the column tables.
inline constexpr const char *kWearXmlNames[kWearValueCount] = {
    "tgl_1", "tgr_1", "tgl_2", "tgr_2", "tgl_3", "tgr_3", "tgl_4", "tgr_4",
    "tol_1", "tor_1", "tol_2", "tor_2", "tol_3", "tor_3", "tol_4", "tor_4"};
// Their names in the JSON forms.
inline constexpr const char *kWearJsonNames[kWearValueCount] = {
    "tgl1", "tgr1", "tgl2", "tgr2", "tgl3", "tgr3", "tgl4", "tgr4",
    "tol1", "tor1", "tol2", "tor2", "tol3", "tor3", "tol4", "tor4"};

// Index of one wear value in record order. kind: 1 flange (tg), 0 rim (to);
// side: 1 left, 2 right; axle 1 to 4. -1 for any other combination.
constexpr int wearValueIndex(int kind, int side, int axle)
{
    if ((kind != 0 && kind != 1) || (side != 1 && side != 2) || axle < 1 || axle > 4)
        return -1;
    return (kind == 1 ? 0 : 8) + (axle - 1) * 2 + (side - 1);
}

} // namespace Axl::Wear
