// The program's name, version and rights notice: the About window shows them and the version resource carries
// them, so that Explorer's file properties say the same. UTF-8, as every source.
#pragma once
#define VORNU_PRODUCT_NAME "VornuTunel Admin"
#define VORNU_VERSION_SHOWN "v. 2.0"
#define VORNU_VERSION_TEXT "2.0.0.0"
#define VORNU_VERSION_NUMBERS 2, 0, 0, 0
#define VORNU_DESCRIPTION "Тунель для зв'язку з базами Firebird"
#define VORNU_COPYRIGHT "© 2026 VornuTunel"
