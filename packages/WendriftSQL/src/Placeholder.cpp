// Removed once the first sources of the package land.
namespace WendriftSQL {}
