// Software-AES (table) flavour of every CryptoNight hash.
#define CN_IMPL_NAMESPACE cnsoft
#define CN_SOFT true
#include "corvex/cryptonight/CnHashFn.h"
#include "corvex/cryptonight/CnHashImpl.h"
#include "corvex/cryptonight/CnFlavour.inc"
