"""A small tour of ombrix that needs no network."""
import ombrix

print("module:", ombrix.workspace_name())
