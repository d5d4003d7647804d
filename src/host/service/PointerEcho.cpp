/*
 * Forwards each input first, then echoes its position if both coordinates and an echo callback are
 * present.
 */
#include "host/service/PointerEcho.h"

namespace Pravio {

void PointerEcho::handle(const StreamInput& input) {
    forward(input);
    if (input.input.x && input.input.y && input.echo) {
        input.echo(Pointer{.x = *input.input.x, .y = *input.input.y, .visible = true});
    }
}

}  // namespace Pravio
