// The largest transfer of each host adapter, as the layer tells it.
#pragma once

namespace kelmora {

// Asks the loaded layer's SC_HA_INQUIRY of adapters 0 to adapters - 1, once
// per start-up, before the scan; an adapter that does not answer counts 0.
void learn_max_transfers(int adapters);

}  // namespace kelmora
