import { useNavigate, useParams } from "react-router";
import { ComponentsBackground, ContainedButton, EffectIcon, PageSubTitle, PageTitle, TextButton } from "../../components/kit";
import { IntensitySlider } from "../../components/IntensitySlider";
import { Select } from "../../components/Select";
import { useEffectEditState } from "../../state/holders";
import { QUADRANTS, type Quadrant } from "../../tables/zones";
import { EFFECTS, asView, effectLabel, resetZones, tuneZone } from "./effectEdits";
import { useStoredPreset } from "./storedPreset";
import "./effects.css";

const EFFECT_OPTIONS = EFFECTS.map(({ name, label }) => ({ value: name, label }));

const QUADRANT_TITLES: Record<Quadrant, string> = {
  topLeft: "Top Left",
  topRight: "Top Right",
  middleLeft: "Middle Left",
  middleRight: "Middle Right",
};

// "/effects/tune-effect/$view/$effectName": the amplitudes of one effect's four zones in one view.
// Edits stay in EffectEditState; only the effects page saves them.
export function TuneEffectPage() {
  const params = useParams();
  const view = asView(params.view);
  const effectName = params.effectName ?? "";
  const navigate = useNavigate();
  useStoredPreset();
  const edit = useEffectEditState();
  const intensity = edit.intenensityWithView(view);
  const label = effectLabel(effectName) ?? effectName;

  return (
    <div className="page-columns">
      <ComponentsBackground actions={
        <div className="tune-actions">
          <ContainedButton title="Done" onClick={() => navigate(`/effects/${view}/`)} />
          <TextButton title="Reset" onClick={() => {
            const edited = edit.state.editState[effectName];
            if (edited) edit.putEditEffect(resetZones(edited, edit.state.effectMap[effectName]));
          }} />
        </div>
      }>
        <PageTitle>{label}</PageTitle>
        <PageSubTitle>Switch effect</PageSubTitle>
        <Select label="Switch effect" placeholder="Choose Effect" value={effectName} options={EFFECT_OPTIONS}
          onChange={(name) => navigate(`/effects/tune-effect/${view}/${name}/`)} />
        {QUADRANTS.map((quadrant) => {
          const value = intensity(effectName, quadrant);
          return (
            <section key={quadrant} className="tune-section">
              <PageSubTitle>{QUADRANT_TITLES[quadrant]}</PageSubTitle>
              <div className="tune-row">
                <EffectIcon label={`${QUADRANT_TITLES[quadrant]} intensity`} intensity={value} disabled />
                <IntensitySlider label={QUADRANT_TITLES[quadrant]} value={value}
                  onChange={(next) => edit.setEditProp(effectName, (effect) => tuneZone(effect, view, quadrant, next))} />
              </div>
            </section>
          );
        })}
      </ComponentsBackground>
    </div>
  );
}
