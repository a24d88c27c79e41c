#pragma once

// Switches fixed when the application is built, which choose how the screens behave.
namespace build {

// Whether the identification dialogs show the product's logo.
inline constexpr bool kShowLogo = false;

}  // namespace build
