#pragma once

// Names and addresses the program shows. The contact addresses live only here.
namespace typhalor::product {
inline constexpr const char* Name = "Typhalor";
inline constexpr const char* Maker = "Merrowtek";
inline constexpr const char* SupportEmail = "support@merrowtek.example";
inline constexpr const char* HelpContact = "help@merrowtek.example";
}  // namespace typhalor::product
