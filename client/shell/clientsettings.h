#pragma once

#include <QString>

namespace Axl::Client {

// Identity of the client program; its settings live in the platform's
// per-user store under the organisation and application name.
QString clientOrganizationName();
QString clientApplicationName();   // "Axleon"
QString clientApplicationVersion(); // "1.0.0.1"
QString systemVersion();            // the version of the whole system

// Settings keys.
inline constexpr char kWeightsDirKey[] = "weights_dir";
inline constexpr char kLoginUserKey[] = "login/username";
inline constexpr char kLoginServerKey[] = "login/server";
inline constexpr char kLoginPortKey[] = "login/port";

} // namespace Axl::Client
