"""The bundled example: what the welv module offers."""
import welv

print(welv.__doc__)
print("names:", ", ".join(welv.__all__) if welv.__all__ else "(none yet)")
