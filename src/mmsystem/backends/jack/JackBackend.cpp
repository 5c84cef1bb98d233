#include "JackBackend.h"

namespace mmsys {

std::shared_ptr<Backend> CreateJackBackend() { return nullptr; }

}  // namespace mmsys
