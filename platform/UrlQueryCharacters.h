#pragma once

namespace platform {

// The characters a URL query may hold without percent-encoding: letters, digits and !$&'()*+,-./:;=?@_~.
bool isUrlQueryCharacter(char character);

}  // namespace platform
