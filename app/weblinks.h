#pragma once

/// The maker's pages that the window links to, and the texts that name them.
/// The addresses lie under the reserved example.org domain.
namespace WebLinks
{

inline constexpr const char *MakerSite = "https://rf.example.org/";
inline constexpr const char *MeterShop = "https://shop.example.org/corvane-rf-meter-8000";
inline constexpr const char *AttenuatorShop = "https://shop.example.org/corvane-attenuator-30db";

/// Label13: the name of the maker's blog.
inline constexpr const char *BlogName = "Corvane RF Blog";
/// Label2: the maker's web address as text.
inline constexpr const char *SiteText = "rf.example.org";

} // namespace WebLinks

/// Opens an address in the default browser. Nothing is reported when no
/// browser takes it.
void openWebPage(const char *address);
