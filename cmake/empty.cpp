// Keeps a module buildable before its first source file lands.
