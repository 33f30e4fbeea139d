// Placeholder so that an object library without sources still builds.
