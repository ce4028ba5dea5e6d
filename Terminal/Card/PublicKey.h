/*
 * Holds a public key's components as optional byte strings that start empty and are filled one at
 * a time through the setters. The name, access rules, key size and usage counters go to KeyBase
 * unchanged. Getters return references to the stored values, so they reflect later setter calls.
 */
#pragma once

#include "Terminal/Card/KeyBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A public key on the card: RSA components (class BFA0) or EC domain and point
// (class BFA2), and the holder data of its template.
class PublicKey : public KeyBase {
public:
    // Unlike the private key, takes no non-repudiation value.
    PublicKey(ICommandHandler& handler, const std::string& name, const bytes& accessRules, std::int16_t keySize,
        std::uint16_t maxUsage, std::uint16_t remUsage);
    ~PublicKey() override = default;

    const std::optional<bytes>& GetModulus() const { return Modulus; }
    const std::optional<bytes>& GetExponent() const { return Exponent; }
    const std::optional<bytes>& GetPrime() const { return Prime; }
    const std::optional<bytes>& GetCoefficientA() const { return CoefficientA; }
    const std::optional<bytes>& GetCoefficientB() const { return CoefficientB; }
    const std::optional<bytes>& GetBasePoint() const { return BasePoint; }
    const std::optional<bytes>& GetOrder() const { return Order; }
    const std::optional<bytes>& GetPublicPoint() const { return PublicPoint; }
    const std::optional<bytes>& GetCofactor() const { return Cofactor; }
    const std::optional<bytes>& GetHolderAuthorization() const { return HolderAuthorization; }
    const std::optional<bytes>& GetHolderReference() const { return HolderReference; }

    // These setters replace values without wiping the old ones, unlike the private and secret
    // keys' setters; passing std::nullopt clears a component.
    void SetModulus(std::optional<bytes> value) { Modulus = std::move(value); }
    void SetExponent(std::optional<bytes> value) { Exponent = std::move(value); }
    void SetPrime(std::optional<bytes> value) { Prime = std::move(value); }
    void SetCoefficientA(std::optional<bytes> value) { CoefficientA = std::move(value); }
    void SetCoefficientB(std::optional<bytes> value) { CoefficientB = std::move(value); }
    void SetBasePoint(std::optional<bytes> value) { BasePoint = std::move(value); }
    void SetOrder(std::optional<bytes> value) { Order = std::move(value); }
    void SetPublicPoint(std::optional<bytes> value) { PublicPoint = std::move(value); }
    void SetCofactor(std::optional<bytes> value) { Cofactor = std::move(value); }
    void SetHolderAuthorization(std::optional<bytes> value) { HolderAuthorization = std::move(value); }
    void SetHolderReference(std::optional<bytes> value) { HolderReference = std::move(value); }

private:
    // Each component stays std::nullopt until its setter is called.
    std::optional<bytes> Modulus;
    std::optional<bytes> Exponent;
    std::optional<bytes> Prime;
    std::optional<bytes> CoefficientA;
    std::optional<bytes> CoefficientB;
    std::optional<bytes> BasePoint;
    std::optional<bytes> Order;
    std::optional<bytes> PublicPoint;
    std::optional<bytes> Cofactor;
    std::optional<bytes> HolderAuthorization;
    std::optional<bytes> HolderReference;
};

} // namespace Dov::Ziruvorozo::Terminal
