namespace kovo::deploy {}  // namespace kovo::deploy
