"""The module's names in registry order: whatever has been built so far keeps the order of the
full registry, and the load-model functions are all there."""

import welv

REGISTRY = """
Model LoadCase Results ResuTable Report Section ReportRow require_citation DuctilityCheck
ResidualCheck jra_note ductility_demand residual_displacement residual_displacement_settled
ductility_check residual_displacement_check TangentState InfluenceLine InfluenceSurface
Carriageway GoverningPlacement Lm3Placement EnLm1Placement en_notional_lanes ModalResult Spectrum
Concrete Tendon PassageProfile Stage PhaseLoads Timeline Phasage CablePhaseState
FormFindingResults ReglageResults UelmResults CamberResults uelm_stage1 solve_yaml al_magnitude
system_a_intensity coef_majoration_dynamique coef_bc coef_bt bc_truck bc_convoy bc_truck_wheels
br_wheel bt_tandem bt_tandem_wheels mc80 mc120 psi_frequent me80 me120 convoi_d convoi_e
convoi_type special_vehicle_pattern lm71_pattern sw0 sw2 unloaded_train phi2 phi3 dynamic_factor
hslm_a hslm_a_params hslm_b hslm_b_nd hslm_resonance_sweep LM71_ALPHA_CLASSES
EXCEPTIONAL_CONVOY_FACTOR DELTA_CAP_THIRD_CLASS_DECK contrg_coeffs rayleigh_from_damping
line_mass_lumped consistent_line_mass_block eccentric_point_mass nodal_mass_from_lower
strain_energy_damping modal_strain_energy rayleigh_modal_ratio srss cqc combine_ten_percent
combine_double_sum combine_directional_srss combine_directional_30pct courbon_coefficient
ec2_relaxation friction_force anchorage_setback anchorage_setback_bounded
anchorage_setback_double_end elastic_shortening_loss deferred_loss CableEndForces
CableStaticResults NonlinearResults SecondOrderResults RuinLoad ArcTrace MaterialNlResults
cable_catenary cable_tension_control cable_k_comb AmbientLaw fiber_law_ec2_parabola_rectangle
fiber_law_ec3_bilinear fiber_law_tension_softening fiber_resultants fiber_solve_axial
fiber_m_kappa fiber_interaction ThinWallSection ThinWallProperties thinwall_resal
SteelFireMaterial steel_fire_reinforcing steel_fire_prestressing steel_fire_structural
ExposureCurve exposure_curve_standard exposure_curve_hydrocarbon
exposure_curve_modified_hydrocarbon exposure_curve_external exposure_curve_constant
exposure_curve_table protection_layer_resistance BilinearLrb Hdr bilinear_lrb
bilinear_lrb_from_yield hdr_bearing isolation_full_nl_coupling_reject AccuracyWarning
""".split()

LOAD_MODEL_FUNCTIONS = REGISTRY[REGISTRY.index("al_magnitude"):
                                REGISTRY.index("LM71_ALPHA_CLASSES")]


def test_names_keep_the_registry_order():
    assert len(REGISTRY) == 138 and len(set(REGISTRY)) == 138
    present = set(welv.__all__)
    assert present <= set(REGISTRY)
    assert [name for name in REGISTRY if name in present] == welv.__all__


def test_load_model_functions_are_registered():
    missing = [n for n in LOAD_MODEL_FUNCTIONS + ["courbon_coefficient", "en_notional_lanes"]
               if n not in welv.__all__]
    assert missing == []
    assert all(callable(getattr(welv, n)) for n in welv.__all__ if n in LOAD_MODEL_FUNCTIONS)
