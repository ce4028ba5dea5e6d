/*
 * Checks that every CRT component of an RSA private key has exactly the object's component length
 * and that both primes start non-zero.
 */
#include "Terminal/Profiles/Configuration/KeyFit.h"

namespace Dov::Ziruvorozo::Terminal {

bool RsaComponentsFit(const RSAPrivateComponents& key, std::size_t componentLength)
{
    for (const bytes* part : {&key.P, &key.Q, &key.DP, &key.DQ, &key.QInv})
        if (part->size() != componentLength)
            return false;
    return key.P.front() != 0 && key.Q.front() != 0;
}

} // namespace Dov::Ziruvorozo::Terminal
