// The Cryptoki types and constants, from p11-kit's pkcs11.h.
#pragma once

#include <p11-kit/pkcs11.h>
