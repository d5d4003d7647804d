#pragma once

namespace Pravio {

// Asks the X server (XKB's detectable auto-repeat, for this program's connection) to send a held
// key's repeats as presses alone, without the release in between. Qt otherwise has to guess from
// the event queue whether a release belongs to a repeat, and on a busy machine it sometimes
// guesses wrong, which would send the host a release in the middle of a held key. Once per
// process; nothing off X11. False when the server refused it.
bool useDetectableAutoRepeat();

}  // namespace Pravio
