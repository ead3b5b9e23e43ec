// The compiled content model of an element declaration belongs to the
// automata module, which the validation engine brings along. Until it is
// built nothing compiles models, so a declaration never holds one and there
// is nothing to release.

#include "valid/valid_internal.h"

namespace orvex::valid {

void freeCompiledModel(xmlElement *elem) { elem->compiledModel = nullptr; }

}  // namespace orvex::valid
